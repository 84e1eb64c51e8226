// The two symbols the program looks up in libApp.so.
#include <cstdio>
#include <exception>
#include <memory>

#include "app/entry/entry.h"
#include "app/platform/native/native_channels.h"
#include "protocol/app_abi.h"
#include "toolkit/channels/abi_messenger.h"

extern "C" int lumbra_app_start(const LumbraHostApi* host) {
  // A program built against another version of the hand-over must not be
  // trusted to have passed what this library reads.
  if (!host || host->abi_version != LUMBRA_APP_ABI_VERSION || host->struct_size < sizeof(LumbraHostApi) ||
      !host->messenger || !host->content || !GTK_IS_BOX(host->content)) {
    std::fprintf(stderr, "libApp: the program's hand-over does not match this library\n");
    return 2;
  }
  lumbra::installNativeMessenger(std::make_shared<lumbra::channels::AbiMessenger>(host->messenger));

  lumbra::AppHostContext context;
  context.application = GTK_APPLICATION(host->application);
  context.window = GTK_WINDOW(host->window);
  context.content = GTK_WIDGET(host->content);
  if (host->library_dir) context.libraryDir = host->library_dir;
  try {
    lumbra::startApplication(context);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "libApp: start failed: %s\n", e.what());
    return 1;
  } catch (...) {
    std::fprintf(stderr, "libApp: start failed\n");
    return 1;
  }
  return 0;
}

extern "C" void lumbra_app_write_out(const char* reason, LumbraDoneFn done, void* done_data) {
  auto answer = [done, done_data] {
    if (done) done(done_data);
  };
  try {
    lumbra::writeOutBeforeExit(reason ? reason : "unknown", answer);
  } catch (...) {
    // Nothing was started that would answer: answer now.
    answer();
  }
}
