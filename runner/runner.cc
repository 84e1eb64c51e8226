#include "runner/runner.h"

#include <cinttypes>
#include <cstdio>
#include <string>

#include "base/startup_trace.h"
#include "lumbra/build_settings.h"
#include "runner/command_line.h"
#include "runner/icon_theme_preload.h"
#include "runner/localization.h"
#include "runner/plugins.h"
#include "runner/texts.h"

namespace lumbra::runner {

namespace {

// One line per step; the benchmark lines them up against the time it started
// the program.
void printTraceStep(std::int64_t monotonicMicros, const char* step) {
  std::fprintf(stderr, "Lumbra trace: %" PRId64 " %s\n", monotonicMicros, step);
}

}  // namespace

Runner::Runner() : m_layout(InstallLayout::detect()) {
  setUpLocalization(m_layout.localeDir);
  const std::string appId(build::kAppId);
  // Handling the command line is what lets a second start hand its start and
  // its links to this copy and wait for the answer; handling open is what
  // D-Bus activation with a link (Open) needs.
  m_application = gobject::GRef<AdwApplication>::adopt(adw_application_new(
      appId.c_str(), static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_HANDLES_OPEN)));
  CommandLine::describeTo(G_APPLICATION(m_application.get()));
  g_signal_connect(m_application.get(), "startup", G_CALLBACK(&Runner::onStartup), this);
  g_signal_connect(m_application.get(), "handle-local-options", G_CALLBACK(&Runner::onHandleLocalOptions), this);
  g_signal_connect(m_application.get(), "command-line", G_CALLBACK(&Runner::onCommandLine), this);
  g_signal_connect(m_application.get(), "activate", G_CALLBACK(&Runner::onActivate), this);
  g_signal_connect(m_application.get(), "open", G_CALLBACK(&Runner::onOpen), this);
}

int Runner::run(int argc, char** argv) {
  if (std::optional<int> status = CommandLine::check(argc, argv)) return *status;
  // From here on the start goes ahead, or hands itself over to a first copy
  // (and then waits for this load to end before it exits).
  m_library = std::make_unique<AppLibrary>(m_layout.appLibrary(), m_layout.appLibraryNeeds());
  // Its session-bus connection starts GDBus's worker thread, which waits for
  // the library being loaded at that moment, one of many (app_library.h).
  m_quit = std::make_unique<OrderlyQuit>(gtkApplication());
  return g_application_run(G_APPLICATION(m_application.get()), argc, argv);
}

void Runner::onStartup(GApplication*, gpointer self) {
  auto* me = static_cast<Runner*>(self);
  startup_trace::mark("application registered");
  preloadIconTheme(gdk_display_get_default(), MainWindow::kMenuIconName);
  gtk_window_set_default_icon_name(std::string(build::kAppId).c_str());
  me->addApplicationActions();
  me->registerPlugins();
  me->m_links = std::make_unique<AppLinkChannel>(me->m_messenger.host(), AppLinkFilter(std::string(build::kUrlScheme)));
  me->m_windowState = std::make_unique<WindowStateStore>(std::string(build::kAppId), me->m_layout.settingsSchemaDir);
}

// Runs in the process that was started, before it looks for a first copy:
// --version never reaches a running copy.
int Runner::onHandleLocalOptions(GApplication*, GVariantDict* options, gpointer) {
  startup_trace::install(g_variant_dict_contains(options, CommandLine::kTraceStartupOption) ? &printTraceStep
                                                                                            : nullptr);
  if (g_variant_dict_contains(options, CommandLine::kVersionOption)) {
    CommandLine::printVersion();
    return 0;
  }
  return -1;
}

int Runner::onCommandLine(GApplication*, GApplicationCommandLine* commandLine, gpointer self) {
  auto* me = static_cast<Runner*>(self);
  if (g_application_command_line_get_is_remote(commandLine)) {
    // The one trace of a second start: it shows that this copy took it over.
    std::printf("Lumbra: a second start activated the running copy\n");
    std::fflush(stdout);
  }
  me->showWindow();
  // What GApplication left of the command line after its options: the links.
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(commandLine, &argc);
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--") continue;
    me->m_links->offer(argv[i]);
  }
  g_strfreev(argv);
  return 0;
}

void Runner::onActivate(GApplication*, gpointer self) { static_cast<Runner*>(self)->showWindow(); }

// D-Bus Open: the desktop opening a link of our scheme (DBusActivatable), also
// when it had to start the program for it.
void Runner::onOpen(GApplication*, GFile** files, int count, const char*, gpointer self) {
  auto* me = static_cast<Runner*>(self);
  me->showWindow();
  for (int i = 0; i < count; ++i) {
    gchar* uri = g_file_get_uri(files[i]);
    me->m_links->offer(uri ? uri : "");
    g_free(uri);
  }
}

void Runner::showWindow() {
  if (m_window && m_window->isOpen()) {
    m_window->present();
    return;
  }
  m_window = std::make_unique<MainWindow>(gtkApplication(), m_windowState.get());
  startup_trace::mark("window built");
  installChannels();
  // The library starts before the window is shown: its start launches
  // WebKit's web process, which the rest of the start waits for. Shown first,
  // the window (about 15 ms to present, when the library had mostly loaded)
  // put that launch back by as much.
  startLibrary();
  m_window->present();
  startup_trace::mark("window presented");
}

void Runner::addApplicationActions() {
  static const GActionEntry kActions[] = {
      {"about", &Runner::onAbout, nullptr, nullptr, nullptr, {}},
      {"quit", &Runner::onQuit, nullptr, nullptr, nullptr, {}},
  };
  g_action_map_add_action_entries(G_ACTION_MAP(m_application.get()), kActions, G_N_ELEMENTS(kActions), this);
  static const char* const kQuitAccels[] = {"<Control>q", nullptr};
  gtk_application_set_accels_for_action(gtkApplication(), "app.quit", kQuitAccels);
  static const char* const kCloseAccels[] = {"<Control>w", nullptr};
  gtk_application_set_accels_for_action(gtkApplication(), "window.close", kCloseAccels);
}

void Runner::onAbout(GSimpleAction*, GVariant*, gpointer self) {
  auto* me = static_cast<Runner*>(self);
  const std::string appId(build::kAppId);
  const std::string version(build::kAppVersion);
  GtkWidget* about = adw_about_window_new();
  if (me->m_window && me->m_window->isOpen()) {
    gtk_window_set_transient_for(GTK_WINDOW(about), me->m_window->window());
  }
  adw_about_window_set_application_name(ADW_ABOUT_WINDOW(about), "Lumbra");
  adw_about_window_set_application_icon(ADW_ABOUT_WINDOW(about), appId.c_str());
  adw_about_window_set_version(ADW_ABOUT_WINDOW(about), version.c_str());
  adw_about_window_set_developer_name(ADW_ABOUT_WINDOW(about), _("The Lumbra developers"));
  adw_about_window_set_comments(ADW_ABOUT_WINDOW(about), _("The desktop shell of the Lumbra learning platform"));
  // Translators: put your names here, one per line; they are shown in the About window.
  const char* translators = _("translator-credits");
  if (std::string_view(translators) != "translator-credits") {
    adw_about_window_set_translator_credits(ADW_ABOUT_WINDOW(about), translators);
  }
  gtk_window_present(GTK_WINDOW(about));
}

void Runner::onQuit(GSimpleAction*, GVariant*, gpointer self) {
  g_application_quit(G_APPLICATION(static_cast<Runner*>(self)->m_application.get()));
}

void Runner::registerPlugins() {
  GApplication* application = G_APPLICATION(m_application.get());
  PluginEnvironment environment;
  environment.messenger = &m_messenger.host();
  environment.application = application;
  environment.presentWindow = [application] { g_application_activate(application); };
  environment.pushClient = &m_pushClient;
  environment.webExtensionDir = m_layout.webExtensionDir.string();
  m_plugins = std::make_unique<PluginRegistry>();
  lumbra::runner::registerPlugins(*m_plugins, environment);
}

void Runner::installChannels() {
  if (m_wakelock) return;
  m_inhibitor = std::make_unique<GtkIdleInhibitor>(gtkApplication());
  m_wakelock = std::make_unique<WakelockChannel>(m_messenger.host(), *m_inhibitor);
  m_deviceSecurity =
      std::make_unique<DeviceSecurityChannel>(m_messenger.host(), DeviceSecurityChannel::systemSources());
}

void Runner::startLibrary() {
  if (m_libraryStarted || !m_library) return;  // one library per process, even if the window is rebuilt
  m_libraryStarted = true;
  if (m_library->loaded()) startup_trace::mark("libApp loaded");
  m_quit->setWriteOut(m_library->writeOut());
  m_libraryDirText = m_layout.libraryDir.string();
  m_hostApi.abi_version = LUMBRA_APP_ABI_VERSION;
  m_hostApi.struct_size = sizeof(LumbraHostApi);
  m_hostApi.application = gtkApplication();
  m_hostApi.window = m_window->window();
  m_hostApi.content = m_window->content();
  m_hostApi.messenger = m_messenger.abi();
  m_hostApi.library_dir = m_libraryDirText.c_str();
  m_hostApi.trace_step = startup_trace::installed();
  if (!m_library->start(m_hostApi)) {
    std::fprintf(stderr, "Lumbra: %s\n", m_library->failure().c_str());
    m_window->showStartFailure(m_library->failure());
  }
  startup_trace::mark("libApp started");
}

}  // namespace lumbra::runner
