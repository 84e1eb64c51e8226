#include "app/platform/log/fatal_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include <execinfo.h>

namespace lumbra {

namespace {

struct FatalSignal {
  int number;
  const char* name;
};
constexpr FatalSignal kSignals[] = {
    {SIGSEGV, "SIGSEGV"}, {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"}, {SIGFPE, "SIGFPE"}, {SIGILL, "SIGILL"},
};

// Everything the handler reads is prepared beforehand, in static storage.
char g_panicPath[4096];
long g_utcOffsetSeconds = 0;
// A stack of its own, so that a stack overflow can still be reported.
alignas(16) char g_altStack[64 * 1024];
// What was installed before (the default, or a sanitizer's reporter): put
// back before the signal is raised again.
struct sigaction g_previous[sizeof kSignals / sizeof kSignals[0]];

// Small async-signal-safe text building: no allocation, no locale.
class LineBuffer {
 public:
  void add(const char* text) {
    while (*text && m_size < sizeof m_data) m_data[m_size++] = *text++;
  }
  void addDecimal(unsigned long value, int minDigits) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value > 0 && n < static_cast<int>(sizeof digits));
    while (n < minDigits && n < static_cast<int>(sizeof digits)) digits[n++] = '0';
    while (n > 0 && m_size < sizeof m_data) m_data[m_size++] = digits[--n];
  }
  void addHex(unsigned long value) {
    add("0x");
    char digits[16];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[value & 0xf];
      value >>= 4;
    } while (value > 0 && n < 16);
    while (n > 0 && m_size < sizeof m_data) m_data[m_size++] = digits[--n];
  }
  const char* data() const { return m_data; }
  std::size_t size() const { return m_size; }

 private:
  char m_data[256];
  std::size_t m_size = 0;
};

void writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

const char* nameOf(int signal) {
  for (const auto& s : kSignals) {
    if (s.number == signal) return s.name;
  }
  return "signal";
}

void onFatalSignal(int signal, siginfo_t* info, void*) {
  const int savedErrno = errno;
  const int fd = ::open(g_panicPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd >= 0) {
    // "HH:MM:SS.mmm Fatal [ERR] SIGSEGV at 0x0", in the log's own line form.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const long local = static_cast<long>(now.tv_sec) + g_utcOffsetSeconds;
    const unsigned long ofDay = static_cast<unsigned long>(((local % 86400) + 86400) % 86400);
    LineBuffer line;
    line.addDecimal(ofDay / 3600, 2);
    line.add(":");
    line.addDecimal(ofDay / 60 % 60, 2);
    line.add(":");
    line.addDecimal(ofDay % 60, 2);
    line.add(".");
    line.addDecimal(static_cast<unsigned long>(now.tv_nsec / 1'000'000), 3);
    line.add(" Fatal [ERR] ");
    line.add(nameOf(signal));
    if (info && (signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE || signal == SIGILL)) {
      line.add(" at ");
      line.addHex(reinterpret_cast<unsigned long>(info->si_addr));
    }
    line.add("\n");
    writeAll(fd, line.data(), line.size());
    void* frames[48];
    const int count = ::backtrace(frames, 48);
    ::backtrace_symbols_fd(frames, count, fd);
    ::fsync(fd);
    ::close(fd);
  }
  errno = savedErrno;
  // The previous action (normally the default) now ends the process as the
  // signal would have; the signal stays blocked until this handler returns.
  for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
    if (kSignals[i].number == signal) ::sigaction(signal, &g_previous[i], nullptr);
  }
  ::raise(signal);
}

}  // namespace

void installFatalSignalHandlers(const std::filesystem::path& panicFile) {
  const std::string path = panicFile.string();
  if (path.size() >= sizeof g_panicPath) return;
  std::memcpy(g_panicPath, path.c_str(), path.size() + 1);

  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  g_utcOffsetSeconds = local.tm_gmtoff;

  static bool installed = false;
  if (installed) return;
  installed = true;
  // backtrace loads its unwinder on first use, which is not safe in a handler.
  void* warmUp[2];
  ::backtrace(warmUp, 2);

  stack_t stack{};
  stack.ss_sp = g_altStack;
  stack.ss_size = sizeof g_altStack;
  ::sigaltstack(&stack, nullptr);

  for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
    struct sigaction action {};
    action.sa_sigaction = &onFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(kSignals[i].number, &action, &g_previous[i]);
  }
}

}  // namespace lumbra
