#include "runner/orderly_quit.h"

#include <glib-unix.h>

#include <csignal>
#include <memory>

namespace lumbra::runner {

namespace {

constexpr const char* kSessionManager = "org.gnome.SessionManager";

// What one write-out waits on. Shared with the library's callback, which
// may come after the wait has given up.
struct WriteOutState {
  bool done = false;
};

void onWrittenOut(void* data) {
  auto* state = static_cast<std::shared_ptr<WriteOutState>*>(data);
  (*state)->done = true;
  delete state;
}

bool sessionManagerRuns(GDBusConnection* bus) {
  if (!bus) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kSessionManager), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  return owned;
}

}  // namespace

OrderlyQuit::OrderlyQuit(GtkApplication* application)
    : m_application(application),
      m_signals{{this, SIGTERM, "SIGTERM"}, {this, SIGINT, "SIGINT"}, {this, SIGHUP, "SIGHUP"}} {
  g_signal_connect(application, "shutdown", G_CALLBACK(&OrderlyQuit::onShutdown), this);
  g_signal_connect(application, "query-end", G_CALLBACK(&OrderlyQuit::onQueryEnd), this);
  for (std::size_t i = 0; i < G_N_ELEMENTS(m_signals); ++i) {
    m_signalSources[i] =
        gobject::SourceId(g_unix_signal_add(m_signals[i].signal, &OrderlyQuit::onSignal, &m_signals[i]));
  }
  registerWithSessionManager();
}

void OrderlyQuit::registerWithSessionManager() {
  // Without a session manager GTK would warn at every start that it could
  // not register; the session's end then reaches the program as SIGTERM.
  m_bus = gobject::GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (sessionManagerRuns(m_bus.get())) g_object_set(m_application, "register-session", TRUE, nullptr);
}

gboolean OrderlyQuit::onSignal(gpointer data) {
  auto* source = static_cast<SignalSource*>(data);
  source->owner->m_reason = source->name;
  g_application_quit(G_APPLICATION(source->owner->m_application));
  // A second signal while quitting finds the same handler: the quit is
  // already under way.
  return G_SOURCE_CONTINUE;
}

void OrderlyQuit::onQueryEnd(GtkApplication*, gpointer self) {
  auto* me = static_cast<OrderlyQuit*>(self);
  me->m_reason = "session ending";
  // The session may still be cancelled; writing the log early costs nothing,
  // and the end itself may leave little time.
  me->writeOut(me->m_reason, Wait::No);
}

void OrderlyQuit::onShutdown(GApplication*, gpointer self) {
  auto* me = static_cast<OrderlyQuit*>(self);
  me->writeOut(me->m_reason, Wait::UntilDone);
}

void OrderlyQuit::writeOut(const std::string& reason, Wait wait) {
  if (!m_writeOut) return;
  auto state = std::make_shared<WriteOutState>();
  m_writeOut(reason.c_str(), &onWrittenOut, new std::shared_ptr<WriteOutState>(state));
  if (wait == Wait::No) return;

  // The loop has stopped; the library's write finishes through this context
  // (its worker reports back here), so it is run by hand until then.
  const gint64 deadline = g_get_monotonic_time() + std::chrono::microseconds(kWriteOutBound).count();
  GMainContext* context = g_main_context_default();
  while (!state->done) {
    const gint64 left = deadline - g_get_monotonic_time();
    if (left <= 0) break;
    // A timer source bounds each blocking iteration, so a stuck disk cannot
    // hold the process beyond the bound.
    GSource* timer = g_timeout_source_new(static_cast<guint>(left / 1000 + 1));
    g_source_set_callback(
        timer, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(timer, context);
    g_main_context_iteration(context, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
  }
}

}  // namespace lumbra::runner
