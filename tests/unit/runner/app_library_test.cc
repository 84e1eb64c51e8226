#include "runner/app_library.h"

#include <dlfcn.h>
#include <glib.h>
#include <gmodule.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

#include <gtest/gtest.h>

using lumbra::runner::AppLibrary;

namespace {

// A library that is certainly there and has no entry of ours: GLib's own.
std::filesystem::path glibPath() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&g_free), &info) || !info.dli_fname) return {};
  return info.dli_fname;
}

}  // namespace

// The load runs on a thread of its own; every question waits for its end.
TEST(AppLibrary, AMissingLibrarySaysWhyAndDoesNotStart) {
  AppLibrary library("/nonexistent/libApp.so");
  EXPECT_FALSE(library.loaded());
  EXPECT_NE(library.failure().find("/nonexistent/libApp.so"), std::string::npos) << library.failure();
  LumbraHostApi host{};
  EXPECT_FALSE(library.start(host));
}

TEST(AppLibrary, ALibraryWithoutTheEntryIsRefused) {
  const auto path = glibPath();
  ASSERT_FALSE(path.empty());
  AppLibrary library(path);
  LumbraHostApi host{};
  EXPECT_FALSE(library.start(host));
  EXPECT_FALSE(library.loaded());
  EXPECT_NE(library.failure().find(LUMBRA_APP_START_SYMBOL), std::string::npos) << library.failure();
}

TEST(AppLibrary, ALoadStillUnderWayEndsBeforeTheObjectGoes) {
  // Nothing is asked: the destructor alone waits for the loader thread (a
  // thread still running at destruction would end the process).
  { AppLibrary library("/nonexistent/libApp.so"); }
  SUCCEED();
}

TEST(AppLibrary, AConstructorOpeningAModuleDoesNotDeadlockWithTheMainThread) {
  // The main thread opens modules while the library loads (GIO's and GTK's,
  // during start-up); the library's constructor opens one too, while the
  // loader is inside the dynamic linker. Both must finish.
  // Found first: dladdr waits for the dynamic loader's lock too.
  const std::string glib = glibPath().string();
  AppLibrary library(LUMBRA_TEST_MODULE_OPENING_CONSTRUCTOR);
  g_usleep(100 * 1000);  // the loader is inside the constructor now
  auto opened = std::async(std::launch::async, [&glib] {
    GModule* module = g_module_open(glib.c_str(), G_MODULE_BIND_LOCAL);
    if (module) g_module_close(module);
    return module != nullptr;
  });
  if (opened.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // Deadlocked: neither thread can be joined, so end here with the verdict.
    std::fprintf(stderr, "the main thread's module open and the library's load wait for each other\n");
    std::_Exit(1);
  }
  EXPECT_TRUE(opened.get());
  EXPECT_TRUE(library.loaded()) << library.failure();
  EXPECT_NE(library.writeOut(), nullptr);
}
