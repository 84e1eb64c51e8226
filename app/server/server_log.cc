#include "app/server/server_log.h"

#include <glib.h>

#include "toolkit/async/deferred_invoke.h"

namespace lumbra {

namespace {}  // namespace

ServerLogSink mainLoopServerLogSink(std::string tag) {
  return [logger = Logger(std::move(tag))](LogLevel level, std::string message) {
    GMainContext* main = g_main_context_default();
    if (g_main_context_is_owner(main)) {
      logger.log(level, message);
      return;
    }
    // Deferred rather than g_main_context_invoke: invoke would run the line
    // right here whenever nobody happens to own the main context.
    async::deferredInvoke(main, [logger, level, message = std::move(message)] { logger.log(level, message); });
  };
}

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
