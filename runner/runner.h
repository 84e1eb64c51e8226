// The Lumbra program: the application object, the main window, the plugins,
// the program's own channels and the application library.
//
// Start order: the command line is checked (--help and --version answer and
// end the start before anything else; an unknown option ends it with status
// 2); the application registers its id on the session bus; a second start
// finds the first copy there, hands it its command line (which presents the
// first copy's window and passes on its links) and exits with status 0
// without a window of its own. The first copy, at start-up, registers the
// plugins in their fixed order and app_link_channel; at its first activation
// (a start, a second start, D-Bus Activate or Open) it builds the window,
// installs wakelock_channel and device_security_channel, starts the
// application library in the window's content area, and opens the window
// with the size and state of the last start (maximised at the first).
#pragma once

#include <adwaita.h>

#include <memory>
#include <string>

#include "runner/app_library.h"
#include "runner/app_link_channel.h"
#include "runner/device_security_channel.h"
#include "runner/idle_inhibitor.h"
#include "runner/install_layout.h"
#include "runner/main_window.h"
#include "runner/orderly_quit.h"
#include "runner/plugin_registry.h"
#include "runner/push_client.h"
#include "runner/wakelock_channel.h"
#include "runner/window_state_store.h"
#include "toolkit/channels/host_messenger.h"
#include "toolkit/gobject/gref.h"

namespace lumbra::runner {

class Runner {
 public:
  Runner();
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  int run(int argc, char** argv);

 private:
  static void onStartup(GApplication* application, gpointer self);
  static int onHandleLocalOptions(GApplication* application, GVariantDict* options, gpointer self);
  static int onCommandLine(GApplication* application, GApplicationCommandLine* commandLine, gpointer self);
  static void onActivate(GApplication* application, gpointer self);
  static void onOpen(GApplication* application, GFile** files, int count, const char* hint, gpointer self);
  static void onAbout(GSimpleAction* action, GVariant* parameter, gpointer self);
  static void onQuit(GSimpleAction* action, GVariant* parameter, gpointer self);

  // Builds the window and starts the library once; later calls present it.
  void showWindow();
  void addApplicationActions();
  void registerPlugins();
  void installChannels();
  void startLibrary();
  GtkApplication* gtkApplication() const { return GTK_APPLICATION(m_application.get()); }

  InstallLayout m_layout;
  gobject::GRef<AdwApplication> m_application;
  // Declared before everything that installs handlers on it, so it goes last.
  channels::HostMessenger m_messenger;
  PlatformPushClient m_pushClient;
  std::unique_ptr<PluginRegistry> m_plugins;
  std::unique_ptr<AppLinkChannel> m_links;
  std::unique_ptr<WindowStateStore> m_windowState;
  std::unique_ptr<MainWindow> m_window;
  std::unique_ptr<GtkIdleInhibitor> m_inhibitor;
  std::unique_ptr<WakelockChannel> m_wakelock;
  std::unique_ptr<DeviceSecurityChannel> m_deviceSecurity;
  std::unique_ptr<OrderlyQuit> m_quit;
  std::unique_ptr<AppLibrary> m_library;
  std::string m_libraryDirText;
  LumbraHostApi m_hostApi{};
};

}  // namespace lumbra::runner
