// Log lines written on the local file server's own threads. Logger appends
// to a buffer that belongs to the main loop, so lines are handed to the main
// context instead of being logged where they arise.
#pragma once

#include <functional>
#include <string>

#include "toolkit/log/logger.h"

namespace lumbra {

// Receives one line; may be called on any thread.
using ServerLogSink = std::function<void(LogLevel level, std::string message)>;

// A sink that logs under `tag` from the main context: at once when the
// calling thread already runs that context, else on its next iteration.
ServerLogSink mainLoopServerLogSink(std::string tag);

class ServerLog {
 public:
  explicit ServerLog(ServerLogSink sink) : m_sink(std::move(sink)) {}

  void info(std::string message) const { write(LogLevel::Info, std::move(message)); }
  void success(std::string message) const { write(LogLevel::Success, std::move(message)); }
  void warn(std::string message) const { write(LogLevel::Warn, std::move(message)); }
  void error(std::string message) const { write(LogLevel::Error, std::move(message)); }
  void error(std::string message, std::string_view error) const;

 private:
  void write(LogLevel level, std::string message) const noexcept;
  ServerLogSink m_sink;
};

}  // namespace lumbra
