// Tagged logging. A Logger is a cheap value holding its component's tag:
//
//   static const Logger log("Storage");
//   log.success("Initialized at " + root);
//   log.error("readJson error for " + path, e);
//
// Every call is synchronous, never throws and never waits for disk: it formats
// "HH:MM:SS.mmm TAG [LVL] message" and hands the line to the installed sink (log_sink.h).
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace lumbra {

enum class LogLevel { Debug, Info, Success, Warn, Error };

// The three-character code written into each line ("DBG", "INF", "OK ", "WRN", "ERR").
std::string_view levelCode(LogLevel level);

// Local wall-clock time of the process clock as HH:MM:SS.mmm.
std::string logTimestamp();

class Logger {
 public:
  explicit Logger(std::string tag) : m_tag(std::move(tag)) {}

  const std::string& tag() const { return m_tag; }

  void debug(std::string_view message) const noexcept;
  void info(std::string_view message) const noexcept;
  void success(std::string_view message) const noexcept;
  void warn(std::string_view message) const noexcept;
  void error(std::string_view message) const noexcept;
  // message + ": " + the error's text.
  void error(std::string_view message, std::string_view error) const noexcept;
  void error(std::string_view message, const std::exception& error) const noexcept;
  void error(std::string_view message, std::exception_ptr error) const noexcept;

  // "--- TAG: routine ---", a line without level code (marks a boot in the log).
  void separator(std::string_view routine) const noexcept;

  void log(LogLevel level, std::string_view message) const noexcept;

 private:
  std::string m_tag;
};

}  // namespace lumbra
