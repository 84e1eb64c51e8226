#include "runner/app_library.h"

#include <dlfcn.h>
#include <glib.h>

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
