// bench_download URL DEST      downloads URL into DEST with AppDio; prints
//                              "bytes SECONDS" (time inside the program)
// bench_download --identity DIR writes the local server's certificate and
//                              key as DIR/cert.pem and DIR/key.pem: this
//                              installation's own, as the program makes it
//                              under $XDG_DATA_HOME (and reuses it later), so
//                              the other modes trust a server presenting it
// bench_download --free-port    prints a loopback port that is free right now
// bench_download --bridge URL DEST
//                              the same through the bridge's DOWNLOAD_TO_PATH
//                              (progress events included); also prints the
//                              peak resident memory in KB
#include <gio/gio.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "app/bridge/bridge_handler.h"
#include "app/bridge/bridge_page.h"
#include "app/entry/action_registry.h"
#include "app/entry/app_services.h"
#include "app/entry/local_server_identity.h"
#include "app/platform/net/app_dio.h"
#include "toolkit/async/run.h"

using namespace lumbra;

namespace {

// The services as the program makes them (never freed, like the program's).
AppServices& services() {
  static auto* s = new AppServices(loadLocalServerIdentity());
  return *s;
}

int writeIdentity(const std::string& dir) {
  std::ofstream(dir + "/cert.pem") << services().identity.certificatePem();
  std::ofstream(dir + "/key.pem") << services().identity.privateKeyPem();
  return 0;
}

int printFreePort() {
  GSocket* socket = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* any = g_inet_socket_address_new(loopback, 0);
  int port = 0;
  if (socket && g_socket_bind(socket, any, FALSE, nullptr)) {
    GSocketAddress* bound = g_socket_get_local_address(socket, nullptr);
    port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
    g_object_unref(bound);
  }
  g_object_unref(any);
  g_object_unref(loopback);
  if (socket) g_object_unref(socket);
  std::printf("%d\n", port);
  return port ? 0 : 1;
}

int download(const std::string& url, const std::string& dest) {
  AppDio client(std::chrono::seconds(30), std::chrono::seconds(120));
  std::int64_t received = 0;
  const auto started = std::chrono::steady_clock::now();
  try {
    async::runUntilDone(client.download(url, dest, {}, [&](std::int64_t r, std::int64_t) { received = r; }));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "download failed: %s\n", e.what());
    return 1;
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  std::printf("%lld %.4f\n", static_cast<long long>(received), took.count());
  return 0;
}

// The page only counts the events it is sent.
class CountingPage : public BridgePage {
 public:
  void evaluateJavaScript(const std::string&) override { ++events; }
  std::optional<std::string> contentOrigin() const override { return "https://localhost:1"; }
  long events = 0;
};

int bridgeDownload(const std::string& url, const std::string& dest) {
  auto page = std::make_shared<CountingPage>();
  auto handler = BridgeHandler::create(page, {}, buildActionTable(services()));
  Json message{{"action", "DOWNLOAD_TO_PATH"},
               {"payload", {{"url", url}, {"destPath", dest}, {"progressAction", "DL"}}}};
  const auto started = std::chrono::steady_clock::now();
  Json answer =
      async::runUntilDone(handler->dispatch(Json::array({message}), BridgeCaller::documentAt("https://localhost:1/")));
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  if (answer.value("success", false) != true) {
    std::fprintf(stderr, "download failed: %s\n", answer.dump().c_str());
    return 1;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%lld %.4f %ld events, peak %ld KB\n", static_cast<long long>(answer["size"].get<std::int64_t>()),
              took.count(), page->events, usage.ru_maxrss);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--free-port") return printFreePort();
  // The services register the identity the HTTP clients trust for the local
  // server's names.
  services();
  if (argc == 3 && std::string(argv[1]) == "--identity") return writeIdentity(argv[2]);
  if (argc == 4 && std::string(argv[1]) == "--bridge") return bridgeDownload(argv[2], argv[3]);
  if (argc == 3) return download(argv[1], argv[2]);
  std::fprintf(stderr, "usage: bench_download URL DEST | bench_download --identity DIR\n");
  return 2;
}
