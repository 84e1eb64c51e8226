// boot_timer: the real start-up body and boot without a window, timed from
// the moment the process started (its start time in /proc) to the moment the
// start URL is handed to the page host. Prints "MILLISECONDS URL"; with
// --trace, each start-up mark on standard error first, in the same clock.
#include <glib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "app/entry/app_services.h"
#include "app/entry/local_server_identity.h"
#include "app/entry/startup.h"
#include "app/platform/log/error_report.h"
#include "app/platform/log/log_store.h"
#include "app/shell/app_shell.h"
#include "base/startup_trace.h"
#include "toolkit/async/task.h"

using namespace lumbra;

namespace {

// Milliseconds since this process was started, from its start time in
// clock ticks since boot and the uptime clock.
double millisecondsSinceProcessStart() {
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  for (int i = 3; i < 22; ++i) rest >> field;  // field 22 is starttime
  unsigned long long startTicks = 0;
  rest >> startTicks;
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  const double nowMs = now.tv_sec * 1e3 + now.tv_nsec / 1e6;
  return nowMs - startTicks * 1e3 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A mark comes in CLOCK_MONOTONIC and the process's age on the boot clock:
// the mark is placed on the age by how long ago it was taken.
void printMark(std::int64_t monotonicMicros, const char* step) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const double ageNow = millisecondsSinceProcessStart();
  const double nowMs = now.tv_sec * 1e3 + now.tv_nsec / 1e6;
  std::fprintf(stderr, "%8.1f  %s\n", ageNow - (nowMs - monotonicMicros / 1e3), step);
}

class TimingPage : public ShellPageHost {
 public:
  void loadUrl(const std::string& url) override {
    std::printf("%.1f %s\n", millisecondsSinceProcessStart(), url.c_str());
    std::fflush(stdout);
    _exit(0);
  }
  void reload() override {}
  void evaluateJavaScript(const std::string&) override {}
};

}  // namespace

int main(int argc, char** argv) {
  startup_trace::install(argc > 1 && std::string(argv[1]) == "--trace" ? printMark : nullptr);
  startup_trace::mark("main entered");
  // As the composition root does it, without a window.
  auto identity = loadLocalServerIdentity();
  startup_trace::mark("identity loaded");
  auto* services = new AppServices(std::move(identity));
  startup_trace::mark("services made");
  installLogSink(&services->log);
  installProcessHooks(services->log);
  reportLocalServerIdentity(services->identity);
  static TimingPage page;
  static std::shared_ptr<AppShell> shell;
  async::spawn(runStartup(*services, [services] {
    shell = AppShell::create(shellDeps(*services));
    shell->initialise();
    async::spawn(shell->webViewCreated(&page, nullptr));
  }));
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_timeout_add_seconds(
      60,
      [](gpointer) -> gboolean {
        std::fprintf(stderr, "no start URL within 60 s\n");
        _exit(1);
      },
      nullptr);
  g_main_loop_run(loop);
  return 1;
}
