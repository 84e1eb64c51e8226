/*
 * Keeps the GTK widgets on screen in step with the shell's state. A change of that state or of the
 * splash's readiness leads to rebuild(), which runs passes of rebuildOnce(), and each pass shows
 * or hides the error screen, the web page and the loading overlay. Callbacks travel the other way:
 * the overlay's end, a retry click and the first painted frame are reported to the shell, whose
 * new state brings the next pass. Pushed pages sit outside this cycle and come and go through
 * push() and remove().
 */
#include "app/ui/shell_window.h"

#include <algorithm>

#include "app/store/splash_config.h"
#include "app/ui/error_screen.h"
#include "app/ui/loading_overlay.h"
#include "app/web/shell_web_page.h"
#include "toolkit/async/deferred_invoke.h"
#include "toolkit/async/task.h"
#include "toolkit/gobject/widget_ref.h"

namespace lumbra {

namespace {

void fill(GtkWidget* widget) {
  gtk_widget_set_hexpand(widget, TRUE);
  gtk_widget_set_vexpand(widget, TRUE);
  gtk_widget_set_halign(widget, GTK_ALIGN_FILL);
  gtk_widget_set_valign(widget, GTK_ALIGN_FILL);
}

}  // namespace

ShellWindow::ShellWindow(std::shared_ptr<AppShell> shell, SplashConfig& splash, GtkWindow* window, PageFactory makePage,
                         ShareLogsButton::ExportFunction exportLogs)
    : m_shell(std::move(shell)),
      m_splash(splash),
      m_window(window),
      m_makePage(std::move(makePage)),
      m_exportLogs(std::move(exportLogs)) {
  // Only m_root holds a reference. m_layer and m_base are plain pointers that stay valid because
  // the widget tree under m_root owns them, so they must not be used once the root is gone.
  m_root = ownWidget(gtk_overlay_new());
  fill(m_root.get());
  m_layer = gtk_overlay_new();
  fill(m_layer);
  gtk_overlay_set_child(GTK_OVERLAY(m_root.get()), m_layer);
  m_base = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  fill(m_base);
  gtk_overlay_set_child(GTK_OVERLAY(m_layer), m_base);

  m_mapped = {m_root.get(), g_signal_connect(m_root.get(), "map", G_CALLBACK(&ShellWindow::onMap), this)};
  m_listener = m_shell->listen([this] { rebuild(); });
  m_splashListener = m_splash.ready().listen([this](const bool&) { rebuild(); });
  rebuild();
}

// The listeners and idle sources capture this, so they go first: otherwise a state change during
// dispose() could start a rebuild on a half-destroyed window. Retired pages are released here
// because resetting m_retireSource cancels the callback that would have cleared them.
ShellWindow::~ShellWindow() {
  m_shell->unlisten(m_listener);
  m_splash.ready().unlisten(m_splashListener);
  m_retrySource.reset();
  m_retireSource.reset();
  m_afterPaint.disconnect();
  m_mapped.disconnect();
  m_shell->dispose();
  m_overlay.reset();
  m_error.reset();
  m_page.reset();
  m_retired.clear();
}

void ShellWindow::rebuild() {
  // Building a screen can change the state again (a new web page tells the
  // shell at once that it exists); that change is applied after this pass.
  if (m_rebuilding) {
    m_rebuildAgain = true;
    return;
  }
  m_rebuilding = true;
  // Clears the flag on an exception too. If it stayed set, later calls would only note
  // m_rebuildAgain and the screen would never change again.
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{m_rebuilding};
  do {
    // Cleared before the pass, not after it, so that a change arriving while the screens are built
    // is kept and causes one more pass.
    m_rebuildAgain = false;
    rebuildOnce();
  } while (m_rebuildAgain);
}

void ShellWindow::rebuildOnce() {
  const ShellState& state = m_shell->state();
  const bool failed = state.phase == ShellPhase::Error;
  showErrorScreen(failed);
  showWebPage(!failed && state.webHostShown);
  showOverlay(!failed && !state.overlayDismissed);
}

void ShellWindow::showWebPage(bool shown) {
  if (!shown) {
    retirePage();
    return;
  }
  if (!m_page && m_makePage) {
    m_page = m_makePage();
    gtk_box_append(GTK_BOX(m_base), m_page->widget());
    // Keys go to the web application (and its back shortcut) from the start.
    gtk_widget_grab_focus(GTK_WIDGET(m_page->view()));
  }
  if (m_page) m_page->setBackgroundColor(m_shell->state().backgroundColor);
}

void ShellWindow::retirePage() {
  if (!m_page) return;
  gtk_box_remove(GTK_BOX(m_base), m_page->widget());
  // The shell forgets the view now, before any next boot creates another one.
  m_page->detach();
  // The move leaves m_page empty, so the next showWebPage(true) builds a new page while the old
  // one waits in m_retired.
  m_retired.push_back(std::move(m_page));
  if (m_retireSource.active()) return;
  m_retireSource = gobject::SourceId(async::deferredInvoke(
      nullptr,
      [this] {
        m_retireSource.forget();
        m_retired.clear();
      },
      async::LoopPriority::Idle));
}

void ShellWindow::showOverlay(bool shown) {
  const ShellState& state = m_shell->state();
  const bool launched = state.phase == ShellPhase::Running;
  if (shown && m_overlay && launched) {
    // -1 means the overlay was made while the phase was not yet running: it adopts the current
    // count, say 1, and stays. When a later pass finds launchCount at 2, the overlay is taken down
    // here and the code below builds a new one marked 2.
    if (m_overlayLaunch < 0) {
      m_overlayLaunch = state.launchCount;
    } else if (m_overlayLaunch != state.launchCount) {
      // A relaunch starts from the first message and an empty bar.
      shown = true;
      gtk_overlay_remove_overlay(GTK_OVERLAY(m_layer), m_overlay->widget());
      m_overlay.reset();
    }
  }
  if (!shown) {
    if (m_overlay) {
      gtk_overlay_remove_overlay(GTK_OVERLAY(m_layer), m_overlay->widget());
      m_overlay.reset();
    }
    return;
  }
  LoadingOverlayModel::Inputs inputs{state.pageLoaded, m_splash.ready().get()};
  if (m_overlay) {
    m_overlay->setInputs(inputs);
    return;
  }
  LoadingOverlay::Options options;
  options.inputs = inputs;
  options.exportLogs = m_exportLogs;
  // Each overlay's callback carries its own number. If overlay 1 was replaced by overlay 2, a late
  // call with 1 does not match the counter and is ignored by onOverlayDone().
  const int generation = ++m_overlayGeneration;
  options.onDone = [this, generation] { onOverlayDone(generation); };
  m_overlay = std::make_unique<LoadingOverlay>(std::move(options));
  m_overlayLaunch = launched ? state.launchCount : -1;
  fill(m_overlay->widget());
  gtk_overlay_add_overlay(GTK_OVERLAY(m_layer), m_overlay->widget());
}

void ShellWindow::onOverlayDone(int generation) {
  // Only the overlay on screen dismisses; the shell then removes it.
  if (m_overlay && generation == m_overlayGeneration) m_shell->overlayDone();
}

void ShellWindow::showErrorScreen(bool shown) {
  if (!shown) {
    if (m_error) {
      gtk_box_remove(GTK_BOX(m_base), m_error->widget());
      m_error.reset();
    }
    return;
  }
  const auto& message = m_shell->state().errorMessage;
  if (m_error) {
    m_error->setMessage(message);
    return;
  }
  ErrorScreen::Options options;
  options.message = message;
  options.exportLogs = m_exportLogs;
  // The retry replaces this screen; it runs once the click is over.
  options.onRetry = [this] {
    // Further clicks before the idle callback runs add no second retry.
    if (m_retrySource.active()) return;
    m_retrySource = gobject::SourceId(async::deferredInvoke(
        nullptr,
        [this] {
          m_retrySource.forget();
          async::spawn(m_shell->retry());
        },
        async::LoopPriority::Idle));
  };
  m_error = std::make_unique<ErrorScreen>(std::move(options));
  fill(m_error->widget());
  gtk_box_append(GTK_BOX(m_base), m_error->widget());
}

void ShellWindow::push(GtkWidget* page, const std::string& routeName) {
  if (!page) return;
  fill(page);
  gtk_overlay_add_overlay(GTK_OVERLAY(m_root.get()), page);
  m_pushed.push_back({page, routeName});
}

void ShellWindow::remove(GtkWidget* page) {
  auto it = std::find_if(m_pushed.begin(), m_pushed.end(), [page](const Pushed& p) { return p.page == page; });
  if (it == m_pushed.end()) return;
  m_pushed.erase(it);
  // A page that has already left the root overlay only loses its record, since
  // gtk_overlay_remove_overlay() expects a child of that overlay.
  if (gtk_widget_get_parent(page) == m_root.get()) gtk_overlay_remove_overlay(GTK_OVERLAY(m_root.get()), page);
}

GtkWindow* ShellWindow::window() const {
  if (m_window) return m_window;
  GtkRoot* root = gtk_widget_get_root(m_root.get());
  return GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr;
}

std::vector<std::string> ShellWindow::routes() const {
  std::vector<std::string> names;
  for (const Pushed& p : m_pushed) names.push_back(p.route);
  return names;
}

void ShellWindow::onMap(GtkWidget* widget, gpointer self) {
  auto* window = static_cast<ShellWindow*>(self);
  // Mapping happens again when the widget is hidden and shown, but the first frame is reported
  // once.
  if (window->m_firstFrameSeen) return;
  GdkFrameClock* clock = gtk_widget_get_frame_clock(widget);
  if (!clock) return;
  window->m_afterPaint = {clock, g_signal_connect(clock, "after-paint", G_CALLBACK(&ShellWindow::onAfterPaint), self)};
}

void ShellWindow::onAfterPaint(GdkFrameClock*, gpointer self) {
  auto* window = static_cast<ShellWindow*>(self);
  window->m_firstFrameSeen = true;
  window->m_afterPaint.disconnect();
  window->m_shell->firstFrameRendered();
}

}  // namespace lumbra
