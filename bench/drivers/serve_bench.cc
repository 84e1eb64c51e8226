// Serves the application's data directory ($XDG_DATA_HOME/<app id>) with the
// real local file server until terminated, for benchmarks.
//
//   lumbra-serve-bench [THREADS] [SESSION-KEY-HEX SESSION-IV-HEX]
//
// Prints the port on the first line of standard output once serving, and the
// number of serving threads on the second. With a key and IV, stream session
// "bench" exists for /decrypt-audio.
//
// The main loop runs a 16 ms timer, as the shell's UI loop runs its frames,
// and keeps how late each tick came: SIGUSR1 starts a new record, SIGUSR2
// prints "ui_timer_ticks N" and "ui_timer_p99_late_ms X" for the ticks since.
#include <glib-unix.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/entry/app_services.h"
#include "app/entry/local_server_identity.h"
#include "app/platform/crypto/crypto_service.h"
#include "app/platform/crypto/stream_sessions.h"
#include "app/server/file_server.h"
#include "app/server/https_server.h"
#include "app/store/local_storage_service.h"
#include "toolkit/async/run.h"

namespace {

// The services as the program makes them (never freed, like the program's).
lumbra::AppServices& services() {
  static auto* s = new lumbra::AppServices(lumbra::loadLocalServerIdentity());
  return *s;
}

lumbra::Bytes fromHex(const std::string& hex) {
  lumbra::Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// How late the ticks of a 16 ms main-loop timer come.
struct TimerLateness {
  static constexpr gint64 kIntervalUs = 16'000;
  gint64 expected = 0;
  std::vector<gint64> lateUs;

  static gboolean tick(gpointer self) {
    auto* t = static_cast<TimerLateness*>(self);
    const gint64 now = g_get_monotonic_time();
    if (t->expected) t->lateUs.push_back(std::max<gint64>(0, now - t->expected));
    t->expected = now + kIntervalUs;
    return G_SOURCE_CONTINUE;
  }
  static gboolean restart(gpointer self) {
    static_cast<TimerLateness*>(self)->lateUs.clear();
    return G_SOURCE_CONTINUE;
  }
  static gboolean report(gpointer self) {
    auto& late = static_cast<TimerLateness*>(self)->lateUs;
    std::sort(late.begin(), late.end());
    const double p99 = late.empty() ? 0 : late[std::min(late.size() - 1, late.size() * 99 / 100)] / 1000.0;
    std::printf("ui_timer_ticks %zu\nui_timer_p99_late_ms %.2f\n", late.size(), p99);
    std::fflush(stdout);
    return G_SOURCE_CONTINUE;
  }
};

}  // namespace

int main(int argc, char** argv) {
  using namespace lumbra;
  async::runUntilDone(services().crypto.init());
  async::runUntilDone(services().storage.init());
  if (argc >= 4) services().streams.putSession("bench", fromHex(argv[2]), fromHex(argv[3]));

  FileServer::Options options;
  options.threads = argc >= 2 ? static_cast<unsigned>(std::atoi(argv[1])) : 0;
  options.logSink = [](LogLevel level, std::string message) {
    if (level == LogLevel::Error || level == LogLevel::Warn) std::fprintf(stderr, "%s\n", message.c_str());
  };
  FileServer server(RouterSources{services().storage, services().streams}, services().identity, options);
  const int port = async::runUntilDone(server.start());
  std::printf("%d\n%u\n", port, options.threads ? options.threads : HttpsServer::kDefaultThreads);
  std::fflush(stdout);

  TimerLateness lateness;
  g_timeout_add(16, &TimerLateness::tick, &lateness);
  g_unix_signal_add(SIGUSR1, &TimerLateness::restart, &lateness);
  g_unix_signal_add(SIGUSR2, &TimerLateness::report, &lateness);

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(
      SIGTERM,
      [](gpointer l) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_unix_signal_add(
      SIGINT,
      [](gpointer l) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return 0;
}
