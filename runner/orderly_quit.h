// Every way the program ends goes through one orderly quit, so that the
// application library's log is on disk before the process is gone.
//
// Ways out: the Quit action (Ctrl+Q, the menu), the last window closing,
// SIGTERM, SIGINT and SIGHUP (handled on the GLib loop, then the same
// g_application_quit), and the desktop session ending (GtkApplication's
// session registration: "query-end", then the session manager's end). All of
// them stop the application's loop; at "shutdown", before GTK takes the
// windows down, the library is asked to write its log out, and the main
// context keeps running until it says it has, at most kWriteOutBound. EXIT_APP
// ends the process from inside the library, which writes its log first.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <string>

#include "protocol/app_abi.h"
#include "toolkit/gobject/gref.h"

namespace lumbra::runner {

class OrderlyQuit {
 public:
  static constexpr std::chrono::milliseconds kWriteOutBound{2000};

  // Connects to `application`'s "shutdown" and "query-end" and takes
  // SIGTERM, SIGINT and SIGHUP; call before the application runs.
  // Registers with the session manager when one owns its name on the bus.
  explicit OrderlyQuit(GtkApplication* application);
  OrderlyQuit(const OrderlyQuit&) = delete;
  OrderlyQuit& operator=(const OrderlyQuit&) = delete;

  // The library's write-out, once it is loaded.
  void setWriteOut(LumbraAppWriteOutFn fn) { m_writeOut = fn; }

 private:
  struct SignalSource {
    OrderlyQuit* owner;
    int signal;
    const char* name;
  };

  static gboolean onSignal(gpointer source);
  static void onQueryEnd(GtkApplication* application, gpointer self);
  static void onShutdown(GApplication* application, gpointer self);

  void registerWithSessionManager();
  // Asks the library to write out; with Wait::UntilDone runs the main
  // context until it has, or until kWriteOutBound has passed.
  enum class Wait { No, UntilDone };
  void writeOut(const std::string& reason, Wait wait);

  GtkApplication* m_application;
  // The session bus, held: GApplication registers on this same connection
  // instead of opening a second one.
  gobject::GRef<GDBusConnection> m_bus;
  LumbraAppWriteOutFn m_writeOut = nullptr;
  std::string m_reason = "quit";
  SignalSource m_signals[3];
  gobject::SourceId m_signalSources[3];
};

}  // namespace lumbra::runner
