/*
 * Turns task errors, GLib messages and g_print text into log lines and appends them to the single
 * LogStore held in g_store. Ordinary output takes the captureConsoleLine path, while failures go
 * through reportError, which also asks for a flush or, when no initialised store exists, writes
 * the panic file and starts initialisation. Hooks run on whichever thread logs, so a per-thread
 * flag stops their own output from coming back in. installProcessHooks has to run on the loop
 * thread, because store initialisation is later spawned directly on that thread and deferred from
 * others.
 */
#include "app/platform/log/error_report.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "app/platform/log/fatal_signals.h"
#include "app/platform/log/log_store.h"
#include "base/platform_dirs.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/deferred_invoke.h"
#include "toolkit/async/task.h"
#include "toolkit/log/logger.h"

namespace lumbra {

namespace {

constexpr const char* kPanicFileName = "vl_app_panic.log";

// Set while a hook is itself writing a line, so that what logging prints is
// not captured a second time. Per thread: GLib logs from any thread, and one
// thread's hook must not silence another's.
thread_local bool t_capturing = false;

// The destructor clears the flag, so an exception thrown by the store and swallowed by the hook
// cannot leave this thread's capture switched off.
class CapturingScope {
 public:
  CapturingScope() { t_capturing = true; }
  ~CapturingScope() { t_capturing = false; }
  CapturingScope(const CapturingScope&) = delete;
  CapturingScope& operator=(const CapturingScope&) = delete;
};

// The log the hooks write to: the process has one (the composition root
// installs it; a test may install another).
std::atomic<LogStore*> g_store{nullptr};
// Set by the first installProcessHooks call only; a later call from another thread does not move
// it.
std::thread::id g_hooksThread;
GPrintFunc g_previousPrint = nullptr;

void appendToPanicFile(const std::string& message) {
  const std::string path = (tempDir() / kPanicFileName).string();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string line = message + "\n";
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    // An interrupted write is retried, and a partial one continues where it stopped: if 60 of 100
    // bytes went out, the next turn writes the remaining 40.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  ::fsync(fd);
  ::close(fd);
}

async::Task<void> initAndFlush(LogStore* store) {
  try {
    co_await store->init();
    co_await store->flush();
  } catch (...) {
    // Still no log store: the panic file holds the error.
  }
}

void startInitAndFlush(LogStore* store) {
  // The log store belongs to the loop thread; from elsewhere, ask the loop.
  if (std::this_thread::get_id() == g_hooksThread) {
    async::spawn(initAndFlush(store), "LogStore");
    return;
  }
  // Only the raw pointer travels to the loop, so the store must still exist when the deferred task
  // runs.
  async::deferredInvoke(nullptr, [store] { async::spawn(initAndFlush(store), "LogStore"); });
}

void writeToConsole(const std::string& text) {
  // Plain stdio bypasses the g_print handler, which would otherwise log the same error again as a
  // console line.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

std::string withoutTrailingNewlines(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return std::string(text);
}

// Each call makes one log line, so text printed in two pieces gives two. Nothing may escape, since
// the callers are C callbacks of GLib.
void captureConsoleLine(std::string_view text) noexcept {
  if (t_capturing) return;
  try {
    CapturingScope scope;
    LogStore* store = g_store.load();
    if (store) store->append(logTimestamp() + " Console [PRN] " + stripAnsiColours(withoutTrailingNewlines(text)));
  } catch (...) {
  }
}

const char* levelName(GLogLevelFlags level) {
  // The level is a bit mask that can carry further flags, hence bit tests instead of equality.
  if (level & G_LOG_LEVEL_ERROR) return "ERROR";
  if (level & G_LOG_LEVEL_CRITICAL) return "CRITICAL";
  return "WARNING";
}

GLogWriterOutput logWriter(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
  const char* domain = nullptr;
  std::string_view message;
  for (gsize i = 0; i < count; ++i) {
    if (std::strcmp(fields[i].key, "MESSAGE") == 0 && fields[i].value) {
      const auto* value = static_cast<const char*>(fields[i].value);
      // A negative length marks a NUL-terminated string; otherwise the value may lack a terminator
      // and the length counts.
      message = fields[i].length < 0 ? std::string_view(value) : std::string_view(value, fields[i].length);
    } else if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0 && fields[i].value) {
      domain = static_cast<const char*>(fields[i].value);
    }
  }
  // Only what would reach the console is captured (debug messages are off by default).
  if (!g_log_writer_default_would_drop(level, domain)) {
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) {
      if (!t_capturing) {
        try {
          CapturingScope scope;
          std::string text = domain ? std::string(domain) + "-" : std::string();
          text += levelName(level);
          text += " **: ";
          text += message;
          // LogOnly, because the default writer below prints the message itself. A warning "x"
          // from domain "Gtk" is logged as "Gtk-WARNING **: x".
          reportError(level & G_LOG_LEVEL_WARNING ? "GtkWarning" : "GtkCritical", text, {}, ErrorEcho::LogOnly);
        } catch (...) {
        }
      }
    } else {
      captureConsoleLine(message);
    }
  }
  CapturingScope scope;
  return g_log_writer_default(level, fields, count, nullptr);
}

void printHandler(const gchar* text) {
  if (g_previousPrint) {
    g_previousPrint(text);
  } else {
    std::fputs(text, stdout);
    std::fflush(stdout);
  }
  if (text) captureConsoleLine(text);
}

}  // namespace

std::string stripAnsiColours(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      // For "\x1b[1;31mE", j runs from 2 to the 'm' at 6 and i jumps there, so "E" follows.
      // Sequences not ending in 'm' are kept.
      std::size_t j = i + 2;
      while (j < text.size() && (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == ';')) ++j;
      if (j < text.size() && text[j] == 'm') {
        i = j;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

void reportError(std::string_view source, std::string_view error, std::string_view stack, ErrorEcho echo) noexcept {
  try {
    std::string body(source);
    body += " [ERR] ";
    body += error;
    if (!stack.empty()) {
      body += '\n';
      body += stack;
    }
    const std::string message = logTimestamp() + " " + body;
    LogStore* store = g_store.load();
    if (store) store->append(message);
    if (store && store->initialised()) {
      store->requestErrorFlush();
    } else {
      // The inner try keeps a panic file failure from suppressing the console echo.
      try {
        appendToPanicFile(message);
        if (store) startInitAndFlush(store);
      } catch (...) {
      }
    }
    if (echo == ErrorEcho::Console) writeToConsole("✗ " + body + "\n");
  } catch (...) {
    // The error path itself must never fail its caller.
  }
}

void installProcessHooks(LogStore& store) {
  g_store.store(&store);
  static bool installed = false;
  // Installing twice would make printHandler its own predecessor, so that it called itself without
  // end.
  if (installed) return;
  installed = true;
  g_hooksThread = std::this_thread::get_id();
  async::setErrorReporter(
      [](std::string_view source, std::exception_ptr error) { reportError(source, async::describe(error)); });
  g_log_set_writer_func(logWriter, nullptr, nullptr);
  g_previousPrint = g_set_print_handler(printHandler);
  installFatalSignalHandlers(tempDir() / kPanicFileName);
}

}  // namespace lumbra
