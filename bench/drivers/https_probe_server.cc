// Serves files over the HTTPS transport through a tiny handler, for the
// side-by-side benchmarks in bench/compare_https_transport.sh.
//
//   lumbra-https-probe-server DIR [THREADS]
//
// GET /f/NAME streams DIR/NAME (opened and read per request, as the router
// does), /m/4k answers 4 KB from memory, /health answers "OK". THREADS 0 (or
// none) takes the transport's default. Prints the port and the thread count
// on the first two lines of standard output once listening; runs until
// SIGTERM or SIGINT.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/server/https_server.h"
#include "lumbra/build_settings.h"

namespace {

using namespace lumbra;

// Owns the descriptor from construction on and closes it when destroyed. The size is the one given
// at opening and is not checked again.
class FileSource final : public BodySource {
 public:
  FileSource(int fd, std::uint64_t size) : m_fd(fd), m_size(size) {}
  ~FileSource() override { ::close(m_fd); }
  std::uint64_t size() const override { return m_size; }
  // May return fewer bytes than the buffer holds; the offset carries on from there at the next
  // call. It never returns 0: a call at the end of the file throws, so callers must stop once
  // size() bytes have come.
  std::size_t read(std::span<std::byte> buffer) override {
    for (;;) {
      const ssize_t n = ::pread(m_fd, buffer.data(), buffer.size(), static_cast<off_t>(m_offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw std::runtime_error(n < 0 ? std::strerror(errno) : "file ended early");
      m_offset += static_cast<std::uint64_t>(n);
      return static_cast<std::size_t>(n);
    }
  }

 private:
  int m_fd;
  std::uint64_t m_size;
  std::uint64_t m_offset = 0;
};

// Keeps requests inside the directory: a slash is refused anywhere and a dot at the start, so
// "a/b" and ".." fail while "app.min.js" passes.
bool isPlainName(std::string_view name) {
  if (name.empty() || name[0] == '.') return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-')) return false;
  return true;
}

class ProbeHandler final : public HttpHandler {
 public:
  explicit ProbeHandler(std::string dir) : m_dir(std::move(dir)), m_memory(4096, 'x') {}

  // Changes no member, so calls on several threads share no state of the handler that could change
  // under them.
  HttpAnswer handle(const HttpRequest& request) override {
    const std::string_view path = request.path();
    HttpAnswer r;
    r.headers = corsHeaders();
    if (path == "/health") {
      r.headers.push_back({"content-type", "text/plain; charset=utf-8"});
      r.body = std::string("OK");
    } else if (path == "/m/4k") {
      r.headers.push_back({"content-type", "application/octet-stream"});
      r.body = m_memory;
    } else if (path.starts_with("/f/") && isPlainName(path.substr(3))) {
      const std::string file = m_dir + "/" + std::string(path.substr(3));
      // O_NOFOLLOW makes the open fail when the name itself is a symbolic link, which then gets
      // the same 404 as a file that does not exist.
      const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      struct stat st {};
      // fstat asks the open descriptor, not the path, so the size belongs to the very file that
      // will be read. On failure no FileSource owns the descriptor yet, so it is closed by hand.
      if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (fd >= 0) ::close(fd);
        r.status = 404;
        r.body = std::string("File Not Found");
        return r;
      }
      r.headers.push_back({"content-type", "application/octet-stream"});
      r.headers.push_back({"accept-ranges", "bytes"});
      // From here the FileSource closes fd, whether or not the body is read to its end.
      r.body = std::make_unique<FileSource>(fd, static_cast<std::uint64_t>(st.st_size));
    } else {
      r.status = 404;
      r.body = std::string("Not Found");
    }
    return r;
  }

  // The views need not end in a null byte, so each is printed with its length.
  void failed(const HttpRequest& request, std::chrono::milliseconds elapsed, std::string_view error) noexcept override {
    std::fprintf(stderr, "Error handling %.*s (%lldms): %.*s\n", static_cast<int>(request.path().size()),
                 request.path().data(), static_cast<long long>(elapsed.count()), static_cast<int>(error.size()),
                 error.data());
  }

 private:
  std::string m_dir;
  std::string m_memory;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR [THREADS]\n", argv[0]);
    return 2;
  }
  // sigwait below needs both signals blocked. Threads inherit the mask, so neither signal can end
  // the process by its default action before stop() has run.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);  // before the server's threads exist

  HttpsServer::Options options;
  options.threads = argc >= 3 ? static_cast<unsigned>(std::atoi(argv[2])) : 0;
  options.log = [](TransportLogLevel, std::string message) { std::fprintf(stderr, "%s\n", message.c_str()); };
  HttpsServer server(TlsIdentityPem{std::string(build::kTlsCertificatePem), std::string(build::kTlsPrivateKeyPem)},
                     std::make_shared<ProbeHandler>(argv[1]), options);
  const int port = server.start();
  std::printf("%d\n%u\n", port, server.threadCount());
  // Output to a pipe is buffered, and the main thread now sleeps in sigwait: without the flush a
  // waiting script would not see the port.
  std::fflush(stdout);
  int received = 0;
  sigwait(&stopSignals, &received);
  server.stop();
  return 0;
}
