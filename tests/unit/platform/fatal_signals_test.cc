// A fatal signal leaves a line in the panic file and still ends the process
// by that signal. Each case runs in a child process (this binary again).
#include "app/platform/log/fatal_signals.h"

#include <glib.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "base/platform_dirs.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kSignalVariable = "LUMBRA_FATAL_SIGNAL";

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

fs::path panicFile() { return lumbra::tempDir() / "vl_app_panic.log"; }

// The raw wait status of this binary run as the child for `signal`.
int runChild(int signal) {
  gchar** env = g_get_environ();
  env = g_environ_setenv(env, kSignalVariable, std::to_string(signal).c_str(), TRUE);
  // A sanitizer build leaves these signals to the handler under test.
  std::string asan = g_environ_getenv(env, "ASAN_OPTIONS") ? g_environ_getenv(env, "ASAN_OPTIONS") : "";
  asan += ":handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0";
  env = g_environ_setenv(env, "ASAN_OPTIONS", asan.c_str(), TRUE);
  const char* argv[] = {"/proc/self/exe", "--gtest_filter=FatalSignalChild.*", nullptr};
  int status = -1;
  GError* error = nullptr;
  gchar* out = nullptr;
  gchar* err = nullptr;
  if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), env, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err, &status,
                    &error)) {
    ADD_FAILURE() << error->message;
    g_clear_error(&error);
  }
  g_free(out);
  g_free(err);
  g_strfreev(env);
  return status;
}

// A real fault for SIGSEGV, not a sanitizer's report of one.
[[noreturn]] __attribute__((no_sanitize("undefined", "address"))) void die(int signal) {
  if (signal == SIGSEGV) {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
  }
  if (signal == SIGABRT) std::abort();
  ::raise(signal);
  std::_Exit(3);
}

}  // namespace

TEST(FatalSignals, AppendToThePanicFileThenEndTheProcessByTheSignal) {
  if (std::getenv(kSignalVariable)) GTEST_SKIP();
  std::ofstream(panicFile()) << "earlier entry\n";
  struct Case {
    int signal;
    const char* line;
  };
  const Case cases[] = {
      {SIGSEGV, " Fatal [ERR] SIGSEGV at 0x0\n"}, {SIGABRT, " Fatal [ERR] SIGABRT\n"},
      {SIGBUS, " Fatal [ERR] SIGBUS at "},        {SIGFPE, " Fatal [ERR] SIGFPE at "},
      {SIGILL, " Fatal [ERR] SIGILL at "},
  };
  for (const auto& c : cases) {
    const std::size_t before = readFile(panicFile()).size();
    const int status = runChild(c.signal);
    ASSERT_TRUE(WIFSIGNALED(status)) << strsignal(c.signal) << ": status " << status;
    EXPECT_EQ(WTERMSIG(status), c.signal) << strsignal(c.signal);
    const std::string added = readFile(panicFile()).substr(before);
    EXPECT_NE(added.find(c.line), std::string::npos) << added;
    // "HH:MM:SS.mmm" first, like every log line.
    ASSERT_GE(added.size(), 12u);
    EXPECT_EQ(added[2], ':');
    EXPECT_EQ(added[5], ':');
    EXPECT_EQ(added[8], '.');
  }
  EXPECT_EQ(readFile(panicFile()).rfind("earlier entry\n", 0), 0u);
}

TEST(FatalSignalChild, Dies) {
  const char* signal = std::getenv(kSignalVariable);
  if (!signal) GTEST_SKIP() << "runs only as the child of FatalSignals";
  lumbra::installFatalSignalHandlers(panicFile());
  die(std::atoi(signal));
}
