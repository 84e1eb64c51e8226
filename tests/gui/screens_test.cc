// The start-up screens in a real window under the virtual display. Besides
// checking behaviour, the tests render the screens at chosen moments to PNG
// files (in $LUMBRA_ARTIFACT_DIR, else <build>/artifacts/screens) so that the
// look can be reviewed.
#include <adwaita.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "app/device/file_hand_over.h"
#include "app/device/save_dialog.h"
#include "app/platform/log/log_export.h"
#include "app/platform/log/log_store.h"
#include "app/ui/error_screen.h"
#include "app/ui/flip_card.h"
#include "app/ui/loading_overlay.h"
#include "app/ui/share_logs_button.h"
#include "support/log_files.h"
#include "support/pump_loop.h"
#include "support/test_services.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/completer.h"
#include "toolkit/async/run.h"

using namespace lumbra;
using namespace std::chrono_literals;
using async::ScopedFakeClock;

namespace {

std::string artifactDir() {
  const char* env = std::getenv("LUMBRA_ARTIFACT_DIR");
  std::string dir = env && *env ? env : std::string(LUMBRA_BINARY_DIR) + "/artifacts/screens";
  g_mkdir_with_parents(dir.c_str(), 0755);
  return dir;
}

// Lets GTK lay out and draw for a short real while (its own frame clock).
void pump(int ms = 120) {
  bool done = false;
  g_timeout_add(
      ms,
      [](gpointer p) {
        *static_cast<bool*>(p) = true;
        return G_SOURCE_REMOVE;
      },
      &done);
  while (!done) g_main_context_iteration(nullptr, TRUE);
}

// An export whose outcome the test decides.
struct FakeExport {
  int calls = 0;
  async::Completer<bool> result;
};
async::Task<bool> runFakeExport(std::shared_ptr<FakeExport> fake) {
  ++fake->calls;
  co_return co_await fake->result.wait();
}
ShareLogsButton::ExportFunction exportWith(std::shared_ptr<FakeExport> fake) {
  return [fake] { return runFakeExport(fake); };
}

// Whether a library whose file name contains `name` is mapped into this
// process. The screens' icons come at sizes the icon theme ships prerendered;
// one at another size makes GTK load the theme's SVG through librsvg, a few
// megabytes of the UI process kept for the rest of its life.
bool libraryMapped(const std::string& name) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find(name) != std::string::npos) return true;
  return false;
}

class ScreensTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gtk_init();
    adw_init();
    // Revealers and other toolkit transitions land at once, so a render shows the end state.
    // The font of a GNOME desktop, where the screens are designed to be seen.
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, "gtk-font-name", "Cantarell 11", nullptr);
  }

  void SetUp() override { setScheme(ADW_COLOR_SCHEME_FORCE_LIGHT); }

  void TearDown() override {
    if (m_window) gtk_window_destroy(GTK_WINDOW(m_window));
    pump(20);
  }

  static void setScheme(AdwColorScheme scheme) {
    adw_style_manager_set_color_scheme(adw_style_manager_get_default(), scheme);
  }

  enum class Backdrop { WebPage, Plain };

  // Shows the screen in a window, by default above a stand-in for the web
  // page as the shell stacks them; a single control goes on a plain screen.
  void show(GtkWidget* screen, int width = 760, int height = 560, Backdrop backdrop = Backdrop::WebPage) {
    m_stage = gtk_overlay_new();
    GtkWidget* page = gtk_label_new(backdrop == Backdrop::WebPage ? "Web application" : "");
    gtk_widget_add_css_class(page, backdrop == Backdrop::WebPage ? "title-1" : "lumbra-screen");
    gtk_widget_set_hexpand(page, TRUE);
    gtk_widget_set_vexpand(page, TRUE);
    gtk_overlay_set_child(GTK_OVERLAY(m_stage), page);
    if (backdrop == Backdrop::Plain) gtk_widget_set_valign(screen, GTK_ALIGN_CENTER);
    gtk_overlay_add_overlay(GTK_OVERLAY(m_stage), screen);
    m_window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(m_window), width, height);
    gtk_window_set_child(GTK_WINDOW(m_window), m_stage);
    gtk_window_present(GTK_WINDOW(m_window));
    pump();
  }

  // Renders the stage to <artifacts>/<name>.png and gives the path.
  std::string render(const std::string& name) {
    pump(60);
    const int width = gtk_widget_get_width(m_stage);
    const int height = gtk_widget_get_height(m_stage);
    EXPECT_GT(width, 0);
    GdkPaintable* paintable = gtk_widget_paintable_new(m_stage);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    // The window background first: the stage itself has none.
    GdkRGBA background;
    const bool dark = adw_style_manager_get_dark(adw_style_manager_get_default());
    gdk_rgba_parse(&background, dark ? "#242424" : "#fafafa");
    graphene_rect_t area = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
    gtk_snapshot_append_color(snapshot, &background, &area);
    gdk_paintable_snapshot(paintable, snapshot, width, height);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    GskRenderer* renderer = gtk_native_get_renderer(gtk_widget_get_native(m_stage));
    GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &area);
    const std::string path = artifactDir() + "/" + name + ".png";
    EXPECT_TRUE(gdk_texture_save_to_png(texture, path.c_str())) << path;
    g_object_unref(texture);
    gsk_render_node_unref(node);
    g_object_unref(paintable);
    return path;
  }

  ScopedFakeClock m_clock;
  GtkWidget* m_window = nullptr;
  GtkWidget* m_stage = nullptr;
};

TEST_F(ScreensTest, OverlayThroughItsLifeRendered) {
  auto fake = std::make_shared<FakeExport>();
  int done = 0;
  LoadingOverlay overlay({{false, true}, [&] { ++done; }, exportWith(fake)});
  EXPECT_TRUE(overlay.logoLoaded());
  show(overlay.widget());

  m_clock->advance(4s);
  overlay.refresh();
  render("overlay_loading_4s");

  m_clock->advance(2175ms);  // half way through the change to "Loading resources…"
  overlay.refresh();
  render("overlay_message_crossfade");

  m_clock->advance(12500ms - 6175ms);
  overlay.refresh();
  EXPECT_TRUE(overlay.model().sample().slow);
  render("overlay_slow_share_logs");

  overlay.setReady(true);
  struct Moment {
    std::chrono::milliseconds at;  // since READY
    const char* name;
  };
  const Moment moments[] = {{66ms, "overlay_exit_turning"},
                            {250ms, "overlay_exit_back"},
                            {650ms, "overlay_exit_flipped"},
                            {880ms, "overlay_exit_fading"}};
  std::chrono::milliseconds now = 0ms;
  for (const auto& moment : moments) {
    m_clock->advance(moment.at - now);
    now = moment.at;
    overlay.refresh();
    render(moment.name);
  }
  EXPECT_EQ(done, 0);
  m_clock->advance(1100ms - now);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(fake->calls, 0);
  // The logo, the check mark on the card's back and the share symbol have all been drawn.
  EXPECT_FALSE(libraryMapped("librsvg")) << "an icon shown so far came from an SVG";
}

TEST_F(ScreensTest, OverlayInDarkModeAndWithoutLogo) {
  setScheme(ADW_COLOR_SCHEME_FORCE_DARK);
  LoadingOverlay overlay({{false, true}, {}, {}});
  show(overlay.widget());
  m_clock->advance(10500ms);
  overlay.refresh();
  render("overlay_dark_slow");
  overlay.setReady(true);
  m_clock->advance(300ms);
  overlay.refresh();
  render("overlay_dark_exit_back");
  gtk_window_destroy(GTK_WINDOW(m_window));
  m_window = nullptr;

  setScheme(ADW_COLOR_SCHEME_FORCE_LIGHT);
  LoadingOverlay bare({{false, true}, {}, {}, "/app/lumbra/assets/missing_logo.png"});
  EXPECT_FALSE(bare.logoLoaded());
  show(bare.widget());
  render("overlay_missing_logo");
}

TEST_F(ScreensTest, OverlayWidgetsFollowTheModel) {
  int done = 0;
  std::unique_ptr<LoadingOverlay> overlay;
  overlay = std::make_unique<LoadingOverlay>(LoadingOverlay::Options{{false, false},
                                                                     [&] {
                                                                       ++done;
                                                                       overlay.reset();
                                                                     },
                                                                     {}});
  show(overlay->widget());
  GtkWidget* root = overlay->widget();
  g_object_ref(root);  // outlives the overlay, to see that nothing reaches it afterwards
  EXPECT_EQ(overlay->messageText(), "Preparing things…");
  EXPECT_DOUBLE_EQ(gtk_widget_get_opacity(root), 1.0);

  m_clock->advance(9999ms);
  EXPECT_FALSE(overlay->shareLogsShown());
  EXPECT_EQ(overlay->messageText(), "Almost there…");
  m_clock->advance(1ms);
  EXPECT_TRUE(overlay->shareLogsShown());  // timer changes redraw at once, frames or not
  m_clock->advance(2s);
  EXPECT_EQ(overlay->messageText(), "Preparing things…");
  pump(50);  // frames run the tick callback against the fake time
  EXPECT_NEAR(overlay->barFraction(), overlay->model().sample().bar, 1e-9);

  overlay->setReady(true);
  m_clock->advance(300ms);
  pump(50);
  EXPECT_TRUE(overlay->cardShowingBack());
  m_clock->advance(350ms);
  pump(50);
  EXPECT_DOUBLE_EQ(overlay->barFraction(), 1.0);
  m_clock->advance(450ms);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(overlay, nullptr);
  EXPECT_FALSE(gtk_widget_get_can_target(root));
  pump(50);  // no frame callback may reach the destroyed overlay
  g_object_unref(root);
}

// Frame by frame the rising bar moves a fraction of a pixel; setting it each
// time made GTK lay out and draw the whole window 60 times a second.
TEST_F(ScreensTest, OverlayBarMovesByWholePixels) {
  LoadingOverlay overlay({{false, true}, [] {}, {}});
  show(overlay.widget());
  m_clock->advance(3s);  // the content has faded in; only the bar still moves
  overlay.refresh();
  std::set<double> shown;
  constexpr int kFrames = 120;  // two seconds at 60 frames a second
  for (int i = 0; i < kFrames; ++i) {
    m_clock->advance(16ms);
    overlay.refresh();
    shown.insert(overlay.barFraction());
    // At most a pixel behind what the model says: the bar is 200 pixels wide.
    EXPECT_NEAR(overlay.barFraction(), overlay.model().sample().bar, 1.0 / 200 + 1e-9);
  }
  EXPECT_GT(shown.size(), 1u);
  EXPECT_LT(shown.size(), static_cast<std::size_t>(kFrames / 4));
}

TEST_F(ScreensTest, ErrorScreenTextsAndRetryRendered) {
  auto fake = std::make_shared<FakeExport>();
  int retries = 0;
  ErrorScreen screen({std::nullopt, [&] { ++retries; }, exportWith(fake)});
  EXPECT_EQ(screen.shownMessage(), "Please check your connection and try again.");
  show(screen.widget());
  render("error_default");

  g_signal_emit_by_name(screen.retryButton(), "clicked");
  g_signal_emit_by_name(screen.retryButton(), "clicked");
  EXPECT_EQ(retries, 2);
  EXPECT_TRUE(gtk_widget_get_sensitive(GTK_WIDGET(screen.retryButton())));
  EXPECT_STREQ(gtk_button_get_label(screen.retryButton()), "Try Again");

  const std::string text =
      "The app could not be loaded.\n\nPlease check your internet connection and try again. If the issue "
      "persists, contact support.";
  screen.setMessage(text);
  EXPECT_EQ(screen.shownMessage(), text);
  render("error_download_failed");
  // (The busy button's spinner below is the theme's SVG: it only turns while logs are exported.)
  EXPECT_FALSE(libraryMapped("librsvg")) << "an icon shown so far came from an SVG";

  g_signal_emit_by_name(screen.shareLogsButton().button(), "clicked");
  EXPECT_TRUE(screen.shareLogsButton().busy());
  render("error_share_logs_busy");
  fake->result.resolve(false);
  render("error_share_logs_no_logs");

  screen.setMessage(std::string());
  EXPECT_EQ(screen.shownMessage(), "Please check your connection and try again.");

  setScheme(ADW_COLOR_SCHEME_FORCE_DARK);
  screen.setMessage(std::string("No config available. Check your internet connection."));
  render("error_dark");
}

TEST_F(ScreensTest, ShareLogsPressedTwiceRunsOneExport) {
  auto fake = std::make_shared<FakeExport>();
  ShareLogsButton share(exportWith(fake));
  show(share.widget(), 360, 200, Backdrop::Plain);
  EXPECT_EQ(share.label(), "Share logs");

  g_signal_emit_by_name(share.button(), "clicked");
  g_signal_emit_by_name(share.button(), "clicked");
  share.press();
  EXPECT_EQ(fake->calls, 1);
  EXPECT_TRUE(share.busy());
  EXPECT_EQ(share.label(), "Preparing…");
  EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(share.button())));
  render("share_logs_busy");

  fake->result.resolve(true);
  EXPECT_FALSE(share.busy());
  EXPECT_EQ(share.label(), "Share logs");
  EXPECT_TRUE(gtk_widget_get_sensitive(GTK_WIDGET(share.button())));
  EXPECT_FALSE(share.message().has_value());  // handed over: nothing to say
}

TEST_F(ScreensTest, ShareLogsShowsFailuresForFourSeconds) {
  struct Case {
    const char* name;
    std::function<void(FakeExport&)> finish;
    const char* message;
  };
  const Case cases[] = {
      {"nothing to share", [](FakeExport& f) { f.result.resolve(false); }, "No logs available to share."},
      {"export throws",
       [](FakeExport& f) { f.result.reject(std::make_exception_ptr(std::runtime_error("disk full"))); },
       "Could not share logs: disk full"},
  };
  for (const auto& c : cases) {
    auto fake = std::make_shared<FakeExport>();
    ShareLogsButton share(exportWith(fake));
    share.press();
    c.finish(*fake);
    EXPECT_FALSE(share.busy()) << c.name;
    ASSERT_TRUE(share.message().has_value()) << c.name;
    EXPECT_EQ(*share.message(), c.message) << c.name;
    m_clock->advance(3999ms);
    EXPECT_TRUE(share.message().has_value()) << c.name;
    m_clock->advance(1ms);
    EXPECT_FALSE(share.message().has_value()) << c.name;
  }

  // An export function that throws before giving a task is a failure like any other.
  ShareLogsButton broken([]() -> async::Task<bool> { throw std::runtime_error("no archive"); });
  broken.press();
  EXPECT_FALSE(broken.busy());
  EXPECT_EQ(broken.message().value_or(""), "Could not share logs: no archive");

  auto fake = std::make_shared<FakeExport>();
  ShareLogsButton shown(exportWith(fake));
  show(shown.widget(), 420, 200, Backdrop::Plain);
  shown.press();
  fake->result.reject(std::make_exception_ptr(std::runtime_error("disk full")));
  render("share_logs_failed");
}

namespace {

class PickingSaveDialog : public SaveDialog {
 public:
  explicit PickingSaveDialog(std::optional<std::string> place) : m_place(std::move(place)) {}
  async::Task<std::optional<std::string>> choose(std::string, std::string) override { co_return m_place; }

 private:
  std::optional<std::string> m_place;
};

async::Task<void> noFileManager(std::filesystem::path) {
  throw std::runtime_error(
      "GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: The name org.freedesktop.FileManager1 was not provided "
      "by any .service files");
  co_return;
}

}  // namespace

// The export as the shell wires it, on a desktop without a file manager: the
// archive is offered through the save dialog, and what the learner reads when
// that fails is a sentence, never the bus's error.
TEST_F(ScreensTest, ShareLogsWithoutAFileManagerSavesThroughTheDialogAndSpeaksInSentences) {
  LogStore& store = lumbra::testing::freshLog();
  async::runUntilDone(lumbra::testing::services().crypto.init());
  async::runUntilDone(store.init());
  store.append("a line to share");
  const std::filesystem::path home(std::getenv("HOME"));
  const struct {
    std::optional<std::string> place;
    std::optional<std::string> message;
  } cases[] = {
      {(home / "Downloads" / "logs.zip").string(), std::nullopt},
      {std::nullopt, std::nullopt},  // the learner closed the dialog
      {(home / "a-file" / "logs.zip").string(),
       "Could not share logs: The logs could not be saved in the chosen place."},
  };
  lumbra::testing::writeBytes(home / "a-file", "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.place.value_or("(cancelled)"));
    PickingSaveDialog dialog(c.place);
    FileHandOver handOver(noFileManager, dialog, {"Save Logs", "logs.zip"});
    ShareLogsButton share([&] {
      return exportLogs(store, [&](std::filesystem::path archive) { return handOver.handOver(std::move(archive)); });
    });
    share.press();
    ASSERT_TRUE(lumbra::test::pumpUntil([&] { return !share.busy(); }));
    EXPECT_EQ(share.message(), c.message);
  }
  EXPECT_TRUE(std::filesystem::exists(home / "Downloads" / "logs.zip"));
}

TEST_F(ScreensTest, ShareLogsGoneBeforeExportEndsActsNoMore) {
  auto fake = std::make_shared<FakeExport>();
  auto share = std::make_unique<ShareLogsButton>(exportWith(fake));
  GtkWidget* button = GTK_WIDGET(share->button());
  g_object_ref(button);
  share->press();
  share.reset();
  fake->result.reject(std::make_exception_ptr(std::runtime_error("late")));
  EXPECT_EQ(m_clock->pendingTimers(), 0u);         // no message was put up
  EXPECT_FALSE(gtk_widget_get_sensitive(button));  // and the orphaned widget was left alone
  g_object_unref(button);
}

}  // namespace
