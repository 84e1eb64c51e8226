// Serves the application's data directory ($XDG_DATA_HOME/<app id>) with the
// real local file server until terminated, for benchmarks.
//
//   lumbra-serve-bench [THREADS] [SESSION-KEY-HEX SESSION-IV-HEX]
//
// Prints the port on the first line of standard output once serving. With a
// key and IV, stream session "bench" exists for /decrypt-audio.
#include <glib-unix.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/entry/app_services.h"
#include "app/entry/local_server_identity.h"
#include "app/platform/crypto/crypto_service.h"
#include "app/platform/crypto/stream_sessions.h"
#include "app/server/file_server.h"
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
  std::printf("%d\n", port);
  std::fflush(stdout);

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
