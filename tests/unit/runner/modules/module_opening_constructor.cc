// A stand-in for libApp.so whose constructor opens a module itself, slowly,
// as libsoup's constructor does among the libraries libApp.so pulls in: the
// test opens a module on the main thread meanwhile.
#include <gmodule.h>

#include "protocol/app_abi.h"

namespace {

__attribute__((constructor)) void openAModuleWhileLoading() {
  g_usleep(300 * 1000);
  // By name: the program's own handle may be cached and never reach the loader.
  if (GModule* glib = g_module_open("libglib-2.0.so.0", G_MODULE_BIND_LOCAL)) g_module_close(glib);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int lumbra_app_start(const LumbraHostApi*) { return 0; }
extern "C" __attribute__((visibility("default"))) void lumbra_app_write_out(const char*, LumbraDoneFn done,
                                                                             void* doneData) {
  done(doneData);
}
