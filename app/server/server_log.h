// Log lines of the local file server, written on its own threads. The
// Logger's sink takes lines from any thread, so they are logged where they
// arise and never wait for the UI loop.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "toolkit/log/logger.h"

namespace lumbra {

// Receives one line; may be called on any thread.
using ServerLogSink = std::function<void(LogLevel level, std::string message)>;

// A sink that logs under `tag` through the Logger.
ServerLogSink loggerServerLogSink(std::string tag);

class ServerLog {
 public:
  explicit ServerLog(ServerLogSink sink) : m_sink(std::move(sink)) {}

  void info(std::string message) const { write(LogLevel::Info, std::move(message)); }
  void success(std::string message) const { write(LogLevel::Success, std::move(message)); }
  void warn(std::string message) const { write(LogLevel::Warn, std::move(message)); }
  void error(std::string message) const { write(LogLevel::Error, std::move(message)); }
  void error(std::string message, std::string_view error) const;

  void write(LogLevel level, std::string message) const noexcept;

 private:
  ServerLogSink m_sink;
};

}  // namespace lumbra
