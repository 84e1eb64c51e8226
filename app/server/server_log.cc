#include "app/server/server_log.h"

#include <glib.h>

namespace lumbra {

namespace {

struct PendingLine {
  Logger logger;
  LogLevel level;
  std::string message;
};

gboolean writePendingLine(gpointer data) {
  auto* line = static_cast<PendingLine*>(data);
  line->logger.log(line->level, line->message);
  return G_SOURCE_REMOVE;
}

}  // namespace

ServerLogSink mainLoopServerLogSink(std::string tag) {
  return [logger = Logger(std::move(tag))](LogLevel level, std::string message) {
    GMainContext* main = g_main_context_default();
    if (g_main_context_is_owner(main)) {
      logger.log(level, message);
      return;
    }
    // An idle source rather than g_main_context_invoke: invoke would run the
    // line right here whenever nobody happens to own the main context.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, writePendingLine, new PendingLine{logger, level, std::move(message)},
                          [](gpointer data) { delete static_cast<PendingLine*>(data); });
    g_source_attach(source, main);
    g_source_unref(source);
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
