// Load and latency probe for an HTTPS server on 127.0.0.1, for
// bench/compare_server.sh.
//
//   lumbra-https-load-probe latency PORT [KEEPALIVE SILENT TRICKLING SAMPLES INTERVAL_MS [PID]]
//     The latency of GET /health on a fresh connection (connect, TLS
//     handshake, request, answer), first with the server idle, then while
//     KEEPALIVE connections each ask for /health every INTERVAL_MS, SILENT
//     sockets say nothing and TRICKLING ones send a byte of a ClientHello
//     every two seconds (reconnecting when closed). Prints
//     "idle_p50_ms", "idle_p99_ms", "loaded_p50_ms", "loaded_p99_ms" lines.
//     With PID, that process gets SIGUSR1 when the loaded samples start and
//     SIGUSR2 when they end (lumbra-serve-bench then reports its UI loop).
//
//   lumbra-https-load-probe memory PORT CONNECTIONS PID...
//     The resident memory of the processes PID... before, right after
//     CONNECTIONS TLS connections made one request each, two seconds later
//     with them still open, and two seconds after they closed. Prints
//     "rss_before_kb", "rss_active_kb", "rss_open_kb", "rss_after_kb".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// One blocking HTTPS connection with a fresh handshake (no resumption).
class BlockingClient {
 public:
  // Returns only once the TCP connect and the TLS handshake are both done, so sampleFresh's clock
  // covers them by timing the construction.
  BlockingClient(SSL_CTX* ctx, int port) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect failed");
    const int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Bounds each blocking receive, those inside SSL_connect included, to 10 s: a server that goes
    // silent then ends in an exception instead of a hang.
    timeval tv{10, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    m_ssl = SSL_new(ctx);
    SSL_set_fd(m_ssl, m_fd);
    SSL_set_tlsext_host_name(m_ssl, "localhost");
    if (SSL_connect(m_ssl) != 1) throw std::runtime_error("handshake failed");
  }
  ~BlockingClient() {
    // SSL_set_fd leaves the descriptor with the caller, so SSL_free does not close it and the
    // close below is needed. No close_notify is sent: the server just sees the TCP connection end.
    SSL_free(m_ssl);
    ::close(m_fd);
  }
  // GET /health; throws unless a complete answer arrives.
  void health() {
    static const char kRequest[] = "GET /health HTTP/1.1\r\nHost: localhost\r\n\r\n";
    if (SSL_write(m_ssl, kRequest, sizeof kRequest - 1) <= 0) throw std::runtime_error("write failed");
    std::string got;
    char buffer[4096];
    // Searches all that has arrived so far, so the end of the headers is found even when split
    // between reads, such as "\r\n\r" and then "\nOK". An answer whose body starts otherwise keeps
    // the loop reading until the server closes or the receive timeout passes, and then throws.
    while (got.find("\r\n\r\nOK") == std::string::npos) {
      const int n = SSL_read(m_ssl, buffer, sizeof buffer);
      if (n <= 0) throw std::runtime_error("read failed");
      got.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  int m_fd = -1;
  SSL* m_ssl = nullptr;
};

// With the session cache and tickets both off, each connection pays for a full handshake. The
// caller frees the context.
SSL_CTX* clientContext() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
  return ctx;
}

struct Percentiles {
  double p50;
  double p99;
};

// Takes its samples one after another. A failed one adds to failures and leaves no time behind, so
// the percentiles describe successful requests only.
Percentiles sampleFresh(SSL_CTX* ctx, int port, int samples, std::atomic<int>& failures) {
  std::vector<double> ms;
  for (int i = 0; i < samples; ++i) {
    const auto t0 = Clock::now();
    try {
      BlockingClient c(ctx, port);
      c.health();
      // Taken while the connection is still open, so closing it is not part of the sample.
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    } catch (const std::exception&) {
      ++failures;
    }
    std::this_thread::sleep_for(10ms);
  }
  // Zeros mean that no sample succeeded, not that the server was fast.
  if (ms.empty()) return {0, 0};
  std::sort(ms.begin(), ms.end());
  // The index is q times the count, rounded down: 300 samples give ms[150] for p50 and ms[297] for
  // p99. The min keeps it inside the vector for a q near 1.
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))]; };
  return {at(0.50), at(0.99)};
}

// Written by the clients on both load threads and read by the main thread meanwhile, hence the
// atomics. keptAlive goes up and down with the open connections; the other two only grow.
struct LoadStats {
  std::atomic<int> keptAlive{0};
  std::atomic<long> requests{0};
  std::atomic<long> errors{0};
};

// Never returns: any failure is counted and the client connects again. ctx and stats are held by
// reference and must outlive the coroutine.
net::awaitable<void> keepAliveClient(net::ssl::context& ctx, tcp::endpoint server, std::chrono::milliseconds interval,
                                     unsigned seed, LoadStats& stats) {
  std::minstd_rand random(seed);
  net::steady_timer timer(co_await net::this_coro::executor);
  for (;;) {
    // Lives outside the try so that the code after the catch knows whether this round raised
    // keptAlive. Without it, a failed connect or handshake would lower a count it never raised.
    bool counted = false;
    try {
      net::ssl::stream<tcp::socket> stream(co_await net::this_coro::executor, ctx);
      co_await stream.next_layer().async_connect(server, net::use_awaitable);
      co_await stream.async_handshake(net::ssl::stream_base::client, net::use_awaitable);
      ++stats.keptAlive;
      counted = true;
      // Kept across requests because a read may take in bytes beyond the current response, and the
      // next read has to start with those.
      boost::beast::flat_buffer buffer;
      for (;;) {
        http::request<http::empty_body> request{http::verb::get, "/health", 11};
        request.set(http::field::host, "localhost");
        co_await http::async_write(stream, request, net::use_awaitable);
        http::response<http::string_body> response;
        co_await http::async_read(stream, buffer, response, net::use_awaitable);
        ++stats.requests;
        // The wait is half the interval plus a random 0 to one interval: for 1000 ms, 500 to 1500
        // ms, 1000 on average. This keeps the clients from asking in step.
        const auto jitter = std::chrono::milliseconds(random() % (interval.count() + 1));
        timer.expires_after(interval / 2 + jitter);
        co_await timer.async_wait(net::use_awaitable);
      }
    } catch (const std::exception&) {
      ++stats.errors;
    }
    if (counted) --stats.keptAlive;
    // co_await is not allowed inside a catch block, so the pause stands here. It keeps a refusing
    // server from turning the loop into a busy one.
    timer.expires_after(100ms);
    co_await timer.async_wait(net::use_awaitable);
  }
}

// An empty trickle makes a silent client, anything else a trickling one. The string is taken by
// value so that the coroutine owns it: a reference to the temporary made from "" would dangle once
// co_spawn returned.
net::awaitable<void> quietClient(tcp::endpoint server, std::string trickle, LoadStats& stats) {
  net::steady_timer timer(co_await net::this_coro::executor);
  for (;;) {
    try {
      tcp::socket socket(co_await net::this_coro::executor);
      co_await socket.async_connect(server, net::use_awaitable);
      if (trickle.empty()) {
        char byte;
        // The server's close arrives as an end-of-file exception, so it is counted in errors as
        // well.
        co_await socket.async_read_some(net::buffer(&byte, 1), net::use_awaitable);  // until closed
      } else {
        // A hello of 200 bytes would take 400 s to send. A server that closes earlier makes a
        // later write throw; after the last byte the client itself closes and starts again.
        for (char c : trickle) {
          co_await net::async_write(socket, net::buffer(&c, 1), net::use_awaitable);
          timer.expires_after(2s);
          co_await timer.async_wait(net::use_awaitable);
        }
      }
    } catch (const std::exception&) {
      ++stats.errors;
    }
    timer.expires_after(50ms);
    co_await timer.async_wait(net::use_awaitable);
  }
}

// Gets a real ClientHello without a network: the handshake runs against memory buffers, and what
// it wrote is copied out.
std::string clientHello() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx);
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl, in, out);
  // Writes the hello to out and then stops, since in holds no reply. The failing result is
  // expected and therefore not looked at.
  SSL_connect(ssl);
  char* data = nullptr;
  const long n = BIO_get_mem_data(out, &data);
  // Copied before SSL_free, which also frees both BIOs and with them the memory data points to.
  std::string hello(data, static_cast<std::size_t>(n));
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  return hello;
}

int latency(int argc, char** argv) {
  const int port = std::atoi(argv[2]);
  const int keepAlive = argc > 3 ? std::atoi(argv[3]) : 2000;
  const int silent = argc > 4 ? std::atoi(argv[4]) : 500;
  const int trickling = argc > 5 ? std::atoi(argv[5]) : 500;
  const int samples = argc > 6 ? std::atoi(argv[6]) : 300;
  const auto interval = std::chrono::milliseconds(argc > 7 ? std::atoi(argv[7]) : 1000);
  // 0 stands for no observer. The checks before kill matter, because kill with pid 0 would signal
  // this program's whole process group.
  const pid_t observer = argc > 8 ? static_cast<pid_t>(std::atoi(argv[8])) : 0;

  SSL_CTX* ctx = clientContext();
  std::atomic<int> failures{0};
  // Has to come before any load client is started, as it is the baseline for the loaded figures.
  const Percentiles idle = sampleFresh(ctx, port, samples, failures);

  net::ssl::context loadTls(net::ssl::context::tls_client);
  const tcp::endpoint server(net::ip::address_v4::loopback(), static_cast<unsigned short>(port));
  const std::string hello = clientHello();
  LoadStats stats;
  constexpr int kLoadThreads = 2;
  // Declared after loadTls and stats, so destroyed before them: clients still suspended in a
  // context refer to both.
  std::vector<std::unique_ptr<net::io_context>> contexts;
  contexts.reserve(kLoadThreads);
  // One thread runs each context, which the hint of 1 tells Asio. Clients of the same context thus
  // never run at the same time.
  for (int i = 0; i < kLoadThreads; ++i) contexts.push_back(std::make_unique<net::io_context>(1));
  for (int i = 0; i < keepAlive; ++i)
    net::co_spawn(*contexts[i % kLoadThreads], keepAliveClient(loadTls, server, interval, i, stats), net::detached);
  for (int i = 0; i < silent; ++i)
    net::co_spawn(*contexts[i % kLoadThreads], quietClient(server, "", stats), net::detached);
  for (int i = 0; i < trickling; ++i)
    net::co_spawn(*contexts[i % kLoadThreads], quietClient(server, hello, stats), net::detached);
  std::vector<std::thread> threads;
  threads.reserve(contexts.size());
  // Started after the spawning above, because run() returns at once when a context has no work.
  for (auto& c : contexts) threads.emplace_back([&c] { c->run(); });

  // Waits at most 30 s for the keep-alive clients to connect, then measures with those it has; the
  // printed count shows how many.
  const auto rampStart = Clock::now();
  while (stats.keptAlive.load() < keepAlive && Clock::now() - rampStart < 30s) std::this_thread::sleep_for(50ms);
  std::this_thread::sleep_for(2s);
  // The rate is the growth from here over the sampling time, so requests from the ramp-up are left
  // out: 40000 more in 20 s is 2000 a second.
  const long before = stats.requests.load();
  if (observer) ::kill(observer, SIGUSR1);
  const auto t0 = Clock::now();
  const Percentiles loaded = sampleFresh(ctx, port, samples, failures);
  if (observer) ::kill(observer, SIGUSR2);
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  const long during = stats.requests.load() - before;
  std::printf("load: %d keep-alive connections (%.0f requests/s among them), %d silent, %d trickling\n",
              stats.keptAlive.load(), during / seconds, silent, trickling);
  std::printf("fresh-connection failures %d, load connection errors %ld\n", failures.load(), stats.errors.load());
  std::printf("idle_p50_ms %.2f\nidle_p99_ms %.2f\nloaded_p50_ms %.2f\nloaded_p99_ms %.2f\n", idle.p50, idle.p99,
              loaded.p50, loaded.p99);
  std::fflush(stdout);
  // The clients loop forever, so without the stop run() would not return and the joins would hang.
  for (auto& c : contexts) c->stop();
  for (auto& t : threads) t.join();
  SSL_CTX_free(ctx);
  return 0;
}

// Adds up the VmRSS lines, so "VmRSS: 5120 kB" counts 5120: atol skips the blanks and stops at the
// unit. A process that is gone has no status file and adds nothing.
long residentKb(const std::vector<int>& pids) {
  long total = 0;
  for (int pid : pids) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("VmRSS:", 0) == 0) total += std::atol(line.c_str() + 6);
  }
  return total;
}

int memory(int argc, char** argv) {
  const int port = std::atoi(argv[2]);
  const int connections = std::atoi(argv[3]);
  std::vector<int> pids;
  for (int i = 4; i < argc; ++i) pids.push_back(std::atoi(argv[i]));
  SSL_CTX* ctx = clientContext();
  const long before = residentKb(pids);
  {
    // The block sets the lifetime: leaving it destroys the clients, which closes all the
    // connections before the last reading.
    std::vector<std::unique_ptr<BlockingClient>> open;
    for (int i = 0; i < connections; ++i) {
      open.push_back(std::make_unique<BlockingClient>(ctx, port));
      open.back()->health();
    }
    std::printf("rss_active_kb %ld\n", residentKb(pids));
    std::this_thread::sleep_for(2s);  // long enough to count as quiet
    std::printf("rss_open_kb %ld\n", residentKb(pids));
  }
  std::this_thread::sleep_for(2s);
  std::printf("rss_before_kb %ld\nrss_after_kb %ld\n", before, residentKb(pids));
  SSL_CTX_free(ctx);
  return 0;
}

}  // namespace

// Ignoring SIGPIPE makes a write to a connection the server has closed fail with an error the
// clients can handle, instead of ending the program.
int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "latency" && argc >= 3) return latency(argc, argv);
  // Five arguments are the program, the mode, PORT, CONNECTIONS and at least one PID.
  if (mode == "memory" && argc >= 5) return memory(argc, argv);
  std::fprintf(stderr,
               "usage: %s latency PORT [KEEPALIVE SILENT TRICKLING SAMPLES INTERVAL_MS [PID]]\n"
               "       %s memory PORT CONNECTIONS PID...\n",
               argv[0], argv[0]);
  return 2;
}
