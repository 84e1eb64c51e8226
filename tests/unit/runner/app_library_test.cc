#include "runner/app_library.h"

#include <dlfcn.h>
#include <glib.h>
#include <gmodule.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using lumbra::runner::AppLibrary;
using lumbra::runner::neededLibraries;

namespace {

// A library that is certainly there and has no entry of ours: GLib's own.
std::filesystem::path glibPath() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&g_free), &info) || !info.dli_fname) return {};
  return info.dli_fname;
}

bool isLoaded(const char* path) {
  void* handle = dlopen(path, RTLD_LAZY | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

// A list of needed libraries in a file of its own, removed with the object.
class NeededList {
 public:
  explicit NeededList(const std::string& text) {
    m_path = std::filesystem::temp_directory_path() / ("lumbra-needed-" + std::to_string(getpid()));
    std::ofstream(m_path) << text;
  }
  ~NeededList() { std::filesystem::remove(m_path); }
  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

}  // namespace

TEST(AppLibrary, OnlyAbsolutePathsOfTheNeededListReachTheLoader) {
  // A bare name or a relative path would be looked for in the working
  // directory first.
  EXPECT_EQ(
      neededLibraries("/lib/a.so.1\n/lib/b.so.2\r\n  \n\nlibc.so.6\n./libd.so\nlib/e.so\n/\n/lib/f.so \n/lib/g.so"),
      (std::vector<std::string>{"/lib/a.so.1", "/lib/b.so.2", "/lib/f.so", "/lib/g.so"}));
  EXPECT_TRUE(neededLibraries("").empty());
  // A path with a NUL in it would reach the loader cut short.
  EXPECT_TRUE(neededLibraries(std::string("/lib/a\0.so\n/\0\n", 14)).empty());
}

TEST(AppLibrary, TheNeededLibrariesAreLoadedFirstAndAMissingOneIsLeftToTheLibrary) {
  ASSERT_FALSE(isLoaded(LUMBRA_TEST_NEEDED_FIRST));
  NeededList list("/nonexistent/libgone.so.1\n" LUMBRA_TEST_NEEDED_FIRST "\n");
  AppLibrary library(glibPath(), list.path());
  // The library's own verdict, not the missing one's.
  EXPECT_FALSE(library.loaded());
  EXPECT_NE(library.failure().find(LUMBRA_APP_START_SYMBOL), std::string::npos) << library.failure();
  EXPECT_TRUE(isLoaded(LUMBRA_TEST_NEEDED_FIRST));
}

TEST(AppLibrary, WithTheUsersOwnLibrarySearchTheListIsNotUsed) {
  ASSERT_FALSE(isLoaded(LUMBRA_TEST_NEEDED_SECOND));
  NeededList list(LUMBRA_TEST_NEEDED_SECOND "\n");
  g_setenv("LD_LIBRARY_PATH", "/nonexistent", TRUE);
  {
    AppLibrary library(glibPath(), list.path());
    library.loaded();
  }
  g_unsetenv("LD_LIBRARY_PATH");
  EXPECT_FALSE(isLoaded(LUMBRA_TEST_NEEDED_SECOND));
}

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
