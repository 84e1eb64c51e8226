/*
 * Joins an error's text to its message and hands lines to the sink, dropping them when none is
 * set.
 */
#include "app/server/server_log.h"

namespace lumbra {

ServerLogSink loggerServerLogSink(std::string tag) {
  return [logger = Logger(std::move(tag))](LogLevel level, std::string message) { logger.log(level, message); };
}

// For example, "Read failed" and "timed out" become "Read failed: timed out".
void ServerLog::error(std::string message, std::string_view error) const {
  message += ": ";
  message += error;
  write(LogLevel::Error, std::move(message));
}

void ServerLog::write(LogLevel level, std::string message) const noexcept {
  try {
    if (m_sink) m_sink(level, std::move(message));
  } catch (...) {
    // Logging never takes a request down.
  }
}

}  // namespace lumbra
