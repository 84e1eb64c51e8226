#include "toolkit/log/logger.h"

#include <atomic>
#include <ctime>

#include "toolkit/async/clock.h"
#include "toolkit/async/task.h"
#include "toolkit/log/log_sink.h"

namespace lumbra {

namespace {
std::atomic<LogSink*> g_sink{nullptr};

void deliver(std::string line) {
  if (LogSink* sink = g_sink.load(std::memory_order_acquire)) sink->append(std::move(line));
}
}  // namespace

void installLogSink(LogSink* sink) noexcept { g_sink.store(sink, std::memory_order_release); }

LogSink* installedLogSink() noexcept { return g_sink.load(std::memory_order_acquire); }

std::string_view levelCode(LogLevel level) {
  switch (level) {
    case LogLevel::Debug: return "DBG";
    case LogLevel::Info: return "INF";
    case LogLevel::Success: return "OK ";
    case LogLevel::Warn: return "WRN";
    case LogLevel::Error: return "ERR";
  }
  return "INF";
}

std::string logTimestamp() {
  using namespace std::chrono;
  auto now = async::clock().wallNow();
  auto secs = system_clock::to_time_t(now);
  auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  if (ms < 0) ms += 1000;
  std::tm local{};
  localtime_r(&secs, &local);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(ms));
  return buf;
}

void Logger::log(LogLevel level, std::string_view message) const noexcept {
  try {
    std::string line = logTimestamp();
    line.reserve(line.size() + m_tag.size() + message.size() + 8);
    line += ' ';
    line += m_tag;
    line += " [";
    line += levelCode(level);
    line += "] ";
    line += message;
    deliver(std::move(line));
  } catch (...) {
    // Logging must never take its caller down.
  }
}

void Logger::debug(std::string_view m) const noexcept { log(LogLevel::Debug, m); }
void Logger::info(std::string_view m) const noexcept { log(LogLevel::Info, m); }
void Logger::success(std::string_view m) const noexcept { log(LogLevel::Success, m); }
void Logger::warn(std::string_view m) const noexcept { log(LogLevel::Warn, m); }
void Logger::error(std::string_view m) const noexcept { log(LogLevel::Error, m); }

void Logger::error(std::string_view m, std::string_view e) const noexcept {
  try {
    std::string text(m);
    text += ": ";
    text += e;
    log(LogLevel::Error, text);
  } catch (...) {
  }
}

void Logger::error(std::string_view m, const std::exception& e) const noexcept { error(m, std::string_view(e.what())); }

void Logger::error(std::string_view m, std::exception_ptr e) const noexcept {
  try {
    error(m, std::string_view(async::describe(e)));
  } catch (...) {
  }
}

void Logger::separator(std::string_view routine) const noexcept {
  try {
    std::string line = logTimestamp();
    line += " --- ";
    line += m_tag;
    line += ": ";
    line += routine;
    line += " ---";
    deliver(std::move(line));
  } catch (...) {
  }
}

}  // namespace lumbra
