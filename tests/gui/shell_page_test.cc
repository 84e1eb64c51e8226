// The shell web page inside the shell window, end to end: a real window,
// real WebKit, the real local file server serving bundles that the tests
// write into static-sdk-assets, the configuration published by the demo
// server. The shell's watchdogs and the overlay's timers run on a fake clock
// while the real loop carries WebKit's events, so "15 seconds" costs nothing.
//
// Screens are saved as PNG files in $LUMBRA_ARTIFACT_DIR, else
// <build>/artifacts/shell, for review.
#include <adwaita.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/entry/action_registry.h"
#include "app/entry/bridge_wiring.h"
#include "app/platform/crypto/crypto_service.h"
#include "app/server/file_server.h"
#include "app/shell/app_shell.h"
#include "app/store/app_variant.h"
#include "app/store/global_state_service.h"
#include "app/store/local_storage_service.h"
#include "app/store/sdk_manager.h"
#include "app/ui/error_screen.h"
#include "app/ui/loading_overlay.h"
#include "app/ui/shell_window.h"
#include "app/web/integrity_check.h"
#include "app/web/page_backdrop.h"
#include "app/web/page_stack.h"
#include "app/web/shell_web_page.h"
#include "app/web/started_view.h"
#include "base/base64.h"
#include "base/json.h"
#include "support/log_lines.h"
#include "support/silent_tcp_server.h"
#include "support/test_identity.h"
#include "support/test_services.h"
#include "support/webview_harness.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/run.h"
#include "toolkit/webview/web_context.h"
#include "tools/demo_platform/demo_server.h"

using namespace lumbra;
using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

namespace {

// Brings up once, before the first test, what every test in this program shares: the toolkit,
// WebKit's context and the crypto, storage and server services. Each service's start is run to its
// end before the next begins, so a test finds them ready and needs no wait of its own. Animations
// are off so that toolkit transitions land at once.
class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    gtk_init();
    adw_init();
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
    webview::WebContext::setUp();
    async::runUntilDone(lumbra::testing::services().crypto.init());
    async::runUntilDone(lumbra::testing::services().storage.init());
    async::runUntilDone(lumbra::testing::services().server.start());
  }
};
// Registration happens while globals are initialised, but SetUp runs only when the tests are run,
// so GTK is not touched before main. GoogleTest takes ownership of the object and deletes it,
// hence the bare new; the constant exists only to have the call made.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new Environment);

// A variable that is set but empty counts as unset, and the build directory is used. The result of
// creating the directory is not looked at: if it could not be made, the check on saving the PNG in
// shoot() fails and names the path.
std::string artifactDir() {
  const char* env = std::getenv("LUMBRA_ARTIFACT_DIR");
  std::string dir = env && *env ? env : std::string(LUMBRA_BINARY_DIR) + "/artifacts/shell";
  g_mkdir_with_parents(dir.c_str(), 0755);
  return dir;
}

// Real time for GTK and WebKit to lay out and paint.
void pump(std::chrono::milliseconds duration) {
  // The end is measured on the system's monotonic clock, not on the fixture's fake one, which
  // stands still unless a test advances it.
  const gint64 end = g_get_monotonic_time() + std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
  while (g_get_monotonic_time() < end) {
    // The iteration does not block, as a blocking one could sleep past the end when no event
    // comes. When there was nothing to dispatch, the two milliseconds of sleep keep the loop from
    // spinning at full load.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
}

// The page helper every test page starts with: one bridge call, the answer decoded.
constexpr const char kBridgeScript[] = R"(<script>
async function bridge(message) {
  return await AppHost.callHandler('AppBridge', message);
}
</script>)";

// The bridge helper is placed before the head argument, so a script passed there can call bridge()
// at once. The ready-on-load script is normally passed as that head argument, and the scripts in
// the body then run before the load event that sends READY.
std::string page(const std::string& body, const std::string& head = "") {
  return std::string("<!doctype html><html><head><meta charset=utf-8>") + kBridgeScript + head +
         "</head><body style='font:16px sans-serif;background:#f4f6fb'>" + body + "</body></html>";
}

// Connections to it are refused at once.
const std::string kRefused = "https://127.0.0.1:" + std::to_string(test::closedLocalPort());

// Sends READY once the page has loaded.
const std::string kReadyOnLoad = "<script>addEventListener('load', () => bridge({action: 'READY'}));</script>";

// Runs one shell in one window per test. A test writes its bundles, publishes a configuration that
// lists them, calls start() and then follows the shell's state; whatever start() reads, such as
// the integrity check or the view started early, has to be set before that call. Time moves on two
// tracks: waits let real events through, while the shell's timers fire only when the test advances
// m_clock.
class ShellPageTest : public ::testing::Test {
 protected:
  // The fresh log makes shellLines() see the lines of this test alone. The demo server has to be
  // up before publish(), which writes the server's base URL into the configuration.
  void SetUp() override {
    lumbra::testing::startFreshLog();
    m_demo.start();
  }

  // Takes things down from the outside in: the root with its page and overlay, then the window,
  // then the fixture's hold on the shell. The objects the shell was given as plain pointers are
  // fixture members and go only after this method, so they outlive it.
  void TearDown() override {
    m_root.reset();
    if (m_window) gtk_window_destroy(m_window);
    m_shell.reset();
    // A boot that failed early leaves the configuration's fetch running, and
    // it resumes into the service: the service goes only after it has ended.
    if (m_configInitDone) {
      // The flag exists only if start() was called, so a test that failed before it does not wait
      // here. The flag is set when the configuration's init() has returned, and the wait lets the
      // loop run so that it can.
      EXPECT_TRUE(waitFor([this] { return *m_configInitDone; }));
    }
    pump(50ms);
  }

  // Writes a bundle into static-sdk-assets/<id>/ (replacing what was there).
  void writeBundle(const std::string& id, const std::map<std::string, std::string>& files) {
    // The directory is the one publish() names as local_path for the same id. A file that already
    // exists is overwritten, while files not in the map are left as they are.
    fs::path dir = lumbra::testing::services().storage.areaDir(StorageArea::StaticSdkAssets) / id;
    fs::create_directories(dir);
    for (const auto& [name, text] : files) {
      // A name may contain directories, so the parent is made for each file and not just once for
      // the bundle.
      fs::create_directories((dir / name).parent_path());
      std::ofstream(dir / name, std::ios::binary) << text;
    }
  }

  // Publishes a configuration listing these bundles, in order. Their archives
  // are not published: the copies on disk are what the shell starts.
  void publish(const std::vector<std::string>& ids) {
    // The order of the ids matters to the tests: with {"first", "second"} the shell opens "first"
    // at boot, and CLOSE leads back to it from "second".
    Json sdks = Json::array();
    for (const auto& id : ids)
      sdks.push_back({{"id", id},
                      {"main_file", "index.html"},
                      {"local_path", "static-sdk-assets/" + id},
                      {"remote_cdn_url", m_demo.baseUrl() + "/bundles/"},
                      {"remote_path", id + ".zip"}});
    Json doc{{"id", "shell-test"},
             {"base_api_urls", Json::array({m_demo.baseUrl() + "/api/"})},
             {"base_cdn_urls", Json::array({m_demo.baseUrl() + "/bundles/"})},
             {"all_webapp_sdks", sdks}};
    // The tag is computed from the same text that is served, so two different lists of bundles are
    // not published under one fixed tag.
    m_demo.setConfigDocument(doc.dump(), demo::contentTag(doc.dump()));
  }

  // The shell and its window, as the entry builds them.
  void start() {
    // The demo server's address is the only mirror given. The service is only built here; its
    // fetch starts at the end of this method.
    m_config = std::make_unique<GlobalStateService>(lumbra::testing::services().storage,
                                                    GlobalStateOptions{.mirrorUrls = {m_demo.configUrl()}});
    AppShellDeps deps;
    // Plain pointers: the shell does not own these three, so they must stay alive for as long as
    // it does. TearDown lets go of the shell before the fixture's members are destroyed.
    deps.globalState = m_config.get();
    deps.sdkManager = &m_sdk;
    deps.variant = &m_variant;
    deps.bundleUrl = [](const std::string& dir, const std::string& file) {
      return lumbra::testing::services().server.sdkUrl(dir, file);
    };
    // A copy is taken here, so setting m_integrityCheck after start() has no effect on this shell.
    // Left unset it is an empty function, and the shell boots without a check.
    deps.integrityCheck = m_integrityCheck;
    m_shell = AppShell::create(std::move(deps));
    m_window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_default_size(m_window, 1024, 700);
    // The window gets a function that makes pages, not a page, because an error takes the web view
    // away and a retry needs a new one. The function holds the shell by shared pointer, together
    // with the bridge installer and the holder of the early view. That holder is also stored in
    // m_heldView, so a test can ask later whether it still has the view; m_startedView is empty
    // from here on.
    m_root = std::make_unique<ShellWindow>(
        m_shell, lumbra::testing::services().splash, m_window,
        [shell = m_shell, install = bridgeInstaller(m_shell, buildActionTable(lumbra::testing::services())),
         started = m_heldView = std::make_shared<StartedView>(m_shell, std::move(m_startedView))] {
          return ShellWebPage::create(shell, install, lumbra::testing::testIdentity(), started->take());
        },
        [] { return noLogs(); });
    gtk_window_set_child(m_window, m_root->widget());
    gtk_window_present(m_window);
    // The shell is initialised with its window already presented, and the configuration is fetched
    // last, so the overlay, the state and the log can follow the boot from its start.
    m_shell->initialise();
    m_configInitDone = std::make_shared<bool>(false);
    async::spawn(initConfig(m_config.get(), m_configInitDone));
  }
  // Both arguments are taken by value and so live in the coroutine's own frame, whatever becomes
  // of start()'s locals. The flag is set only after init() has ended, which is what TearDown
  // relies on before the service may be destroyed.
  static async::Task<void> initConfig(GlobalStateService* config, std::shared_ptr<bool> done) {
    co_await config->init();
    *done = true;
  }
  // An export that finds nothing to share; the window needs an export function, but no test here
  // presses its button.
  static async::Task<bool> noLogs() { co_return false; }

  bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 15000ms) {
    return test::waitUntil(done, timeout);
  }
  const ShellState& state() const { return m_shell->state(); }
  // pageLoaded follows the page's READY, while loadStopSeen follows the end of WebKit's load. The
  // two are independent and either can come first, so a test waits for the one it means.
  bool waitForReady() {
    return waitFor([this] { return state().pageLoaded; });
  }
  // READY, then the overlay's exit played to its end.
  void waitUntilShown() {
    // A failed assertion in a helper ends only the helper, and the calling test goes on to its
    // next line.
    ASSERT_TRUE(waitForReady());
    // The exit runs on the fake clock and would stand still without this. The screen tests see it
    // finished 1100 ms after READY, so 1200 ms takes it past its end.
    m_clock->advance(1200ms);
    ASSERT_TRUE(waitFor([this] { return state().overlayDismissed && !m_root->overlay(); }));
  }
  // value() throws when the server has no URL to give, so the server must be running; the shared
  // environment started it.
  std::string url(const std::string& bundle, const std::string& file) {
    return lumbra::testing::services().server.sdkUrl(bundle, file).value();
  }
  // Null while there is no page, as behind an error screen. viewUri() turns that into an empty
  // string, so a wait that polls the address can run on while one page is replaced by another.
  WebKitWebView* view() const { return m_root->webPage() ? m_root->webPage()->view() : nullptr; }
  std::string viewUri() const {
    const char* uri = view() ? webkit_web_view_get_uri(view()) : nullptr;
    return uri ? uri : "";
  }
  // Bridge calls do not travel with WebKit's own messages: a page's READY can
  // arrive before the view reports that the page committed.
  bool viewShows(const std::string& uri) {
    return waitFor([&] { return viewUri() == uri; }, 5000ms);
  }

  // Runs the body of an async function in the page; its result as JSON, or
  // {"jsError": text} when it throws.
  Json run(const std::string& body) {
    struct Outcome {
      bool done = false;
      std::string text;
    };
    // The outcome has two owners, this call and the holder given to WebKit. If the wait below
    // times out, run() returns, and a callback that comes later still writes into live memory.
    auto outcome = std::make_shared<Outcome>();
    auto* holder = new std::shared_ptr<Outcome>(outcome);
    const std::string wrapped = "try { return JSON.stringify(await (async () => {" + body +
                                "})() ?? null); } catch (e) { return JSON.stringify({jsError: String(e)}); }";
    webkit_web_view_call_async_javascript_function(
        view(), wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          // Takes the holder back into a smart pointer first, so that it is freed on both the
          // success and the error path.
          std::unique_ptr<std::shared_ptr<Outcome>> out(static_cast<std::shared_ptr<Outcome>*>(data));
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          // No value means that the call itself failed, for instance because the page went away;
          // errors thrown by the body were already turned into text by the wrapper. Both kinds
          // reach the test as jsError.
          if (value) {
            char* text = jsc_value_to_string(value);
            (*out)->text = text ? text : "null";
            g_free(text);
            g_object_unref(value);
          } else {
            (*out)->text = Json{{"jsError", error ? error->message : "failed"}}.dump();
            g_clear_error(&error);
          }
          (*out)->done = true;
        },
        holder);
    // Every way out gives JSON, so a test can compare the result directly, and a failure shows up
    // as an unequal value with its reason in it.
    if (!waitFor([&] { return outcome->done; })) return Json{{"jsError", "timed out"}};
    return Json::parse(outcome->text);
  }
  // Starts a script without waiting (it may navigate the page away).
  void fire(const std::string& script) {
    // Without a callback the result and any error are dropped. That suits scripts that leave the
    // page, where an answer might not come.
    webkit_web_view_evaluate_javascript(view(), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  // Renders the whole window to <artifacts>/<name>.png.
  void shoot(const std::string& name) {
    pump(300ms);
    GtkWidget* widget = GTK_WIDGET(m_window);
    // A loaded machine may not have laid the window out yet: give it time.
    GdkPaintable* paintable = gtk_widget_paintable_new(widget);
    // GTK gives no node when a snapshot drew nothing, so a null node means "not drawn yet" and the
    // loop tries again. After the first 300 ms there are at most 49 further waits of 100 ms, 4.9
    // seconds, which is where the five seconds in the message below come from.
    GskRenderNode* node = nullptr;
    int width = 0, height = 0;
    for (int attempt = 0; attempt < 50 && !node; ++attempt) {
      if (attempt > 0) pump(100ms);
      width = gtk_widget_get_width(widget);
      height = gtk_widget_get_height(widget);
      if (width <= 0 || height <= 0) continue;
      GtkSnapshot* snapshot = gtk_snapshot_new();
      gdk_paintable_snapshot(paintable, snapshot, width, height);
      node = gtk_snapshot_free_to_node(snapshot);
    }
    // The assertion on the next line leaves the method at once, so the paintable has to be
    // released before it.
    if (!node) g_object_unref(paintable);
    ASSERT_TRUE(node) << "the window drew nothing within five seconds";
    graphene_rect_t area = GRAPHENE_RECT_INIT(0, 0, float(width), float(height));
    // The window's own renderer makes the texture, so the image is drawn by the same means as the
    // window on screen.
    GdkTexture* texture = gsk_renderer_render_texture(gtk_native_get_renderer(GTK_NATIVE(m_window)), node, &area);
    const std::string path = artifactDir() + "/" + name + ".png";
    EXPECT_TRUE(gdk_texture_save_to_png(texture, path.c_str())) << path;
    g_object_unref(texture);
    gsk_render_node_unref(node);
    g_object_unref(paintable);
  }

  // Lines of other parts of the program are left out, so a test can also claim that a message is
  // absent without tripping over theirs.
  std::vector<std::string> shellLines() { return lumbra::testing::loggedLinesStartingWith("AppShell "); }

  // The shell's integrity check; none unless a test sets one.
  std::function<async::Task<std::optional<std::string>>()> m_integrityCheck;
  // When set before start(), the first page takes it, as the program's first
  // page takes the view it started with the process.
  gobject::GRef<WebKitWebView> m_startedView;
  // Holds it for the first page, as the composition root does.
  std::shared_ptr<StartedView> m_heldView;
  async::ScopedFakeClock m_clock;  // first: everything below schedules on it
  // Members are destroyed from the last to the first, so the demo server outlives the
  // configuration service that fetches from it, and the clock outlives them both.
  demo::DemoServer m_demo{lumbra::testing::testIdentity()};
  AppVariant m_variant;
  SdkManager m_sdk{lumbra::testing::services().storage, ""};
  std::unique_ptr<GlobalStateService> m_config;
  std::shared_ptr<bool> m_configInitDone;
  std::shared_ptr<AppShell> m_shell;
  // GTK keeps a toplevel window alive until it is destroyed, so this is a plain pointer and
  // TearDown makes the destroying call. Null until start().
  GtkWindow* m_window = nullptr;
  std::unique_ptr<ShellWindow> m_root;
};

TEST_F(ShellPageTest, BridgeRoundTripsFromThePageAndReadyDismissesTheOverlay) {
  writeBundle("rt", {{"index.html", page("<h1>Round trip</h1>", kReadyOnLoad)}});
  publish({"rt"});
  start();

  ASSERT_TRUE(waitFor([this] { return state().loadStopSeen; }));
  EXPECT_EQ(viewUri(), url("rt", "index.html"));
  ASSERT_TRUE(waitForReady());
  ASSERT_TRUE(m_root->overlay()) << "the overlay plays its exit first";
  // The fake clock has not moved since READY, so the exit cannot have finished yet; the overlay
  // must still be there, already in its exit phase.
  EXPECT_TRUE((m_root->overlay()->model().phase() == OverlayPhase::Exiting));
  m_clock->advance(1200ms);
  ASSERT_TRUE(waitFor([this] { return !m_root->overlay(); }));

  Json saved = run(R"(return await bridge({action: 'SAVE', namespace: 'projects', projectId: 'p1', key: 'greeting',
                                           payload: {text: 'hello'}});)");
  // SAVE is only checked for not having thrown. The proof that it stored something is the READ
  // after it, which returns the payload under "data".
  EXPECT_FALSE(saved.contains("jsError")) << saved;
  Json read = run(R"(return await bridge({action: 'READ', namespace: 'projects', projectId: 'p1', key: 'greeting'});)");
  ASSERT_TRUE(read.is_object()) << read;
  EXPECT_EQ(read["data"], Json({{"text", "hello"}}));

  EXPECT_EQ(run("return await bridge({action: 'GET_LOCAL_SERVER_URL'});"),
            Json(*lumbra::testing::services().server.baseUrl()));
  // An action nobody handles answers with null. An exception would have come back as an object
  // with jsError, so this also shows that the page was not given an error.
  EXPECT_EQ(run("return await bridge({action: 'NO_SUCH_ACTION_AT_ALL'});"), Json(nullptr));
}

TEST_F(ShellPageTest, TheFirstPageTakesTheViewStartedBeforeTheBoot) {
  writeBundle("early", {{"index.html", page("<h1>Early view</h1>", kReadyOnLoad)}});
  publish({"early"});
  m_startedView = ShellWebPage::startView();
  // Only the address is kept for the comparison below; start() moves the reference itself into the
  // holder.
  WebKitWebView* started = m_startedView.get();
  // The view's web process starts, and its "about:blank" loads, before the
  // shell exists.
  pump(300ms);
  start();

  ASSERT_TRUE(waitFor([this] { return state().loadStopSeen; }));
  // The same object, not merely an equal address: the shell used the view that was already running
  // instead of making a second one.
  EXPECT_EQ(view(), started);
  // The local server's page, over TLS: the page trusted its certificate
  // before the first load.
  EXPECT_EQ(viewUri(), url("early", "index.html"));
  ASSERT_TRUE(waitForReady());
  // The bridge must work in this view too, although it existed before the shell did. The key was
  // not saved, so the answer is null; a missing bridge would have given a jsError object instead.
  Json read = run(R"(return await bridge({action: 'READ', namespace: 'projects', projectId: 'p1', key: 'none'});)");
  EXPECT_EQ(read, Json(nullptr));
}

TEST_F(ShellPageTest, CallsFromACrossOriginFrameDoNothing) {
  // The same server under its other name is another origin.
  std::string foreign = url("xo", "frame.html");
  // An origin is the scheme, host and port together, so changing only the host makes the same
  // server foreign to the page. The 9 is the length of "localhost".
  foreign.replace(foreign.find("localhost"), 9, "127.0.0.1");
  // Written once and used twice: inside the foreign frame, where it must do nothing, and later in
  // the shell's own page, where it must work. That second run shows that the first one did not
  // fail for a mistake in the calls.
  const std::string calls = R"(
    const save = await bridge({action: 'SAVE', namespace: 'projects', projectId: 'p1', key: 'planted',
                               payload: {text: 'from a frame'}});
    const file = await bridge({action: 'SAVE_BASE64_FILE', payload: {path: 'planted/frame.txt', base64: 'aGk='}});
    return {save, file};)";
  writeBundle("xo", {{"index.html", page("<iframe id=f src='" + foreign + "'></iframe>", kReadyOnLoad)},
                     {"frame.html", page("<script>(async () => { parent.postMessage(await (async () => {" + calls +
                                         "})(), '*'); })();</script>")}});
  publish({"xo"});
  start();
  waitUntilShown();

  // The frame has probably sent its first answer before anyone listened. The listener is therefore
  // added first, and the changed address then makes the frame load and answer once more.
  Json fromFrame = run(R"(
    return await new Promise(resolve => {
      addEventListener('message', e => resolve(e.data));
      document.getElementById('f').src += '?again';
    });)");
  // The frame gets null for both calls and no exception. The storage checks after this show that
  // nothing was written behind those answers.
  EXPECT_EQ(fromFrame, Json({{"save", nullptr}, {"file", nullptr}}));
  EXPECT_EQ(run("return await bridge({action: 'READ', namespace: 'projects', projectId: 'p1', key: 'planted'});"),
            Json(nullptr));
  // Passes both when the path cannot be resolved and when it resolves to a file that does not
  // exist.
  EXPECT_FALSE(lumbra::testing::services().storage.resolveDownloadedFile("planted/frame.txt").has_value() &&
               fs::exists(*lumbra::testing::services().storage.resolveDownloadedFile("planted/frame.txt")));

  // The same calls from the shell's own content do write.
  Json own = run(calls);
  EXPECT_EQ(own["file"]["success"], true) << own;
  EXPECT_TRUE(fs::exists(*lumbra::testing::services().storage.resolveDownloadedFile("planted/frame.txt")));
}

TEST_F(ShellPageTest, ReadyBeforeTheLoadFinishedStartsNoReadyWatchdog) {
  // READY from the head; the frame below keeps the load open a little longer.
  writeBundle("early",
              {{"index.html", page("<iframe src='slow.html'></iframe>", "<script>bridge({action: 'READY'});</script>")},
               {"slow.html", page("<iframe src='slower.html'></iframe>")},
               {"slower.html", page("<p>deep</p>")}});
  publish({"early"});
  start();
  std::vector<std::string> order;
  // Each word is added once, at the first notification that finds its flag set, so the list holds
  // the order in which the two events became visible to listeners.
  m_shell->listen([&] {
    if (state().pageLoaded && std::find(order.begin(), order.end(), "ready") == order.end()) order.push_back("ready");
    if (state().loadStopSeen && std::find(order.begin(), order.end(), "loaded") == order.end())
      order.push_back("loaded");
  });
  ASSERT_TRUE(waitFor([this] { return state().pageLoaded && state().loadStopSeen; }));
  ASSERT_EQ(order, (std::vector<std::string>{"ready", "loaded"}));

  // The watchdog for a missing READY runs for 15 seconds, so 20 would have fired it had the end of
  // the load started one. The short pump lets whatever the clock set off reach the state and the
  // log.
  m_clock->advance(20s);
  pump(50ms);
  EXPECT_EQ(state().phase, ShellPhase::Running);
  EXPECT_THAT(shellLines(), Not(Contains(HasSubstr("SDK TIMED OUT"))));
}

TEST_F(ShellPageTest, NoReadyShowsTheErrorScreenAfter15SecondsAndRetryBringsTheOverlayBack) {
  // READY only once the store says so (the page itself stays in WebKit's cache).
  auto& store = lumbra::testing::services().storage;
  // Storage outlives the test, and a gate left open by an earlier run would let the first boot
  // send READY. The key is the projectId and key of the page's READ joined by a slash.
  async::runUntilDone(store.remove(StorageArea::Projects, "t/ready-gate"));
  writeBundle("silent", {{"index.html", page("<h1>Ready when allowed</h1>", R"(<script>
    addEventListener('load', async () => {
      const gate = await bridge({action: 'READ', namespace: 'projects', projectId: 't', key: 'ready-gate'});
      if (gate && gate.data && gate.data.open) bridge({action: 'READY'});
    });</script>)")}});
  publish({"silent"});
  start();
  ASSERT_TRUE(waitFor([this] { return state().loadStopSeen; }));
  m_clock->advance(3s);  // past the overlay's minimum time: its content shows
  shoot("shell_overlay_loading");

  // The countdown begins when the load stops: 3 s and 11.9 s make 14.9 s, just short of the limit.
  // The 200 ms further down bring it to 15.1 s, so the two checks hold the limit between those
  // values.
  m_clock->advance(11900ms);
  pump(50ms);
  ASSERT_EQ(state().phase, ShellPhase::Running);
  ASSERT_TRUE(m_root->overlay());
  m_clock->advance(200ms);
  ASSERT_EQ(state().phase, ShellPhase::Error);
  ASSERT_TRUE(m_root->errorScreen());
  EXPECT_EQ(m_root->errorScreen()->shownMessage(), kRestartText);
  EXPECT_FALSE(m_root->overlay());
  EXPECT_FALSE(m_root->webPage()) << "the web view leaves with the error";
  EXPECT_THAT(shellLines(), Contains("AppShell [ERR] SDK TIMED OUT after 15s — no READY received (check the JS "
                                     "console output above for errors)"));
  shoot("shell_error_screen");

  // Opens the gate in the store, so the unchanged page sends READY on its next start; its script
  // looks for data.open.
  async::runUntilDone(store.save(StorageArea::Projects, "t/ready-gate", Json{{"open", true}}, std::nullopt));
  // Taken before the press, because the count goes up with each launch and the relaunch is
  // recognised by it being one higher.
  const int launches = state().launchCount;
  gtk_widget_activate(GTK_WIDGET(m_root->errorScreen()->retryButton()));
  ASSERT_TRUE(waitFor([this] { return !m_root->errorScreen() && m_root->overlay(); }));
  EXPECT_NE(state().phase, ShellPhase::Error);
  ASSERT_TRUE(m_root->webPage()) << "a new web view for the new boot";
  ASSERT_TRUE(waitFor([&] { return state().launchCount == launches + 1; }));
  waitUntilShown();
  EXPECT_TRUE(viewShows(url("silent", "index.html"))) << viewUri();
}

TEST_F(ShellPageTest, AMainFrameLoadErrorShowsTheErrorScreen) {
  writeBundle("leaves", {{"index.html", page("<p>leaving</p>", kReadyOnLoad)}});
  publish({"leaves"});
  start();
  waitUntilShown();

  // Nothing listens on that port, so the main frame's own load fails after the shell had been
  // running normally.
  fire("location.href = '" + kRefused + "/unreachable';");
  ASSERT_TRUE(waitFor([this] { return state().phase == ShellPhase::Error; }));
  EXPECT_EQ(state().errorMessage, kRestartText);
  auto lines = shellLines();
  // Only the start and the end of the line are compared. The text between them is WebKit's wording
  // of the error, which the test does not depend on.
  EXPECT_THAT(lines, Contains(::testing::AllOf(::testing::StartsWith("AppShell [ERR] WebView error [main]: "),
                                               ::testing::EndsWith(") url=" + kRefused + "/unreachable"))));
}

TEST_F(ShellPageTest, FailuresInsideEmbeddedFramesAreOnlyLogged) {
  // Two kinds of failure below the main frame: a frame whose own document is refused, and a
  // picture refused inside a frame that did load. Both must be logged as [iframe] and leave the
  // shell running.
  writeBundle("frames", {{"index.html", page("<iframe src='" + kRefused +
                                                 "/frame'></iframe>"
                                                 "<iframe src='inner.html'></iframe>",
                                             kReadyOnLoad)},
                         {"inner.html", page("<img src='" + kRefused + "/picture.png'>")}});
  publish({"frames"});
  start();
  waitUntilShown();
  pump(200ms);

  EXPECT_EQ(state().phase, ShellPhase::Running);
  auto lines = shellLines();
  for (const std::string& failed : {kRefused + "/frame", kRefused + "/picture.png"})
    EXPECT_THAT(lines, Contains(::testing::AllOf(::testing::StartsWith("AppShell [ERR] WebView error [iframe]: "),
                                                 ::testing::EndsWith(") url=" + failed))))
        << failed;
  EXPECT_THAT(lines, Not(Contains(HasSubstr("[main]"))));
}

TEST_F(ShellPageTest, NavigateAndCloseRelaunchBehindAFreshOverlay) {
  writeBundle("first", {{"index.html", page("<h1>first</h1>", kReadyOnLoad)},
                        {"lesson.html", page("<h1>lesson</h1>", kReadyOnLoad)}});
  writeBundle("second", {{"index.html", page("<h1>second</h1>", kReadyOnLoad)}});
  publish({"first", "second"});
  start();
  waitUntilShown();

  struct Step {
    const char* script;
    std::string expectedUrl;
  };
  // The steps build on each other: from "first" to "second", CLOSE back to "first", then a route
  // inside "first". The last one also shows how a route becomes a file: "/lesson" opens
  // lesson.html.
  const Step steps[] = {
      {"bridge({action: 'NAVIGATE', payload: {sdkId: 'second'}});", url("second", "index.html")},
      {"bridge({action: 'CLOSE', reason: 'done'});", url("first", "index.html")},
      {"bridge({action: 'NAVIGATE', payload: {route: '/lesson'}});", url("first", "/lesson.html")},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.script);
    const int launches = state().launchCount;
    fire(step.script);
    ASSERT_TRUE(waitFor([&] { return state().launchCount == launches + 1; }));
    ASSERT_TRUE(m_root->overlay());
    // These checks tell a new overlay from the old one: it is not in its exit, shows the first
    // message again and its bar is back near zero. The clock stands still meanwhile, so it has not
    // aged.
    EXPECT_FALSE((m_root->overlay()->model().phase() == OverlayPhase::Exiting));
    EXPECT_EQ(m_root->overlay()->messageText(), "Preparing things…");
    EXPECT_LT(m_root->overlay()->barFraction(), 0.05);
    waitUntilShown();
    EXPECT_TRUE(viewShows(step.expectedUrl)) << viewUri();
  }
}

TEST_F(ShellPageTest, ARelaunchWhileThePageIsStillLoadingIsNoLoadError) {
  // The frame never answers, so the page's load is still open when it asks for another bundle.
  test::SilentTcpServer silent;
  writeBundle("busy",
              {{"index.html", page("<iframe src='" + silent.url("http", "/never") +
                                   "'></iframe>"
                                   "<script>bridge({action: 'NAVIGATE', payload: {sdkId: 'calm'}});</script>")}});
  writeBundle("calm", {{"index.html", page("<h1>calm</h1>", kReadyOnLoad)}});
  publish({"busy", "calm"});
  start();
  // The boot is the first launch and the page's NAVIGATE the second. Leaving cuts off a load that
  // is still open, and that must not be taken for a failure of the main frame.
  ASSERT_TRUE(waitFor([this] { return state().launchCount == 2; }));
  waitUntilShown();
  EXPECT_TRUE(viewShows(url("calm", "index.html"))) << viewUri();
  EXPECT_EQ(state().phase, ShellPhase::Running);
  EXPECT_THAT(shellLines(), Not(Contains(HasSubstr("WebView error [main]"))));
}

TEST_F(ShellPageTest, AMainFrameNavigationTheViewDoesNotShowIsNoLoadError) {
  // WebKit refuses to show an archive and reports the stopped load as failed.
  writeBundle("archive", {{"index.html", page("<h1>archive</h1>", kReadyOnLoad)}, {"course.zip", "PK\x05\x06"}});
  publish({"archive"});
  start();
  waitUntilShown();
  fire("location.href = 'course.zip';");
  // Waits for either outcome, so that if the shell did go to the error screen the test fails at
  // the check below instead of sitting out the timeout.
  ASSERT_TRUE(waitFor([this] {
    return state().phase == ShellPhase::Error ||
           !lumbra::testing::loggedLinesStartingWith("AppShell [DBG] Load stopped before it finished: ").empty();
  }));
  // Gives an error that might follow the log line time to arrive before the phase is checked.
  pump(100ms);
  EXPECT_EQ(state().phase, ShellPhase::Running);
  EXPECT_THAT(shellLines(), Not(Contains(HasSubstr("WebView error"))));
}

TEST_F(ShellPageTest, PagesPushedOnTheStackLieAboveEverythingWhileTheShellIsMounted) {
  writeBundle("stack", {{"index.html", page("<h1>stack</h1>", kReadyOnLoad)}});
  publish({"stack"});
  start();
  PageStack* stack = m_root.get();
  EXPECT_EQ(stack->window(), m_window);

  GtkWidget* payment = gtk_label_new("payment");
  // A new widget has only a floating reference. Sinking it gives the test a reference of its own,
  // so the label survives being taken off the stack and can still be examined.
  g_object_ref_sink(payment);
  stack->push(payment, "vl_payment_webview");
  EXPECT_EQ(m_root->routes(), std::vector<std::string>{"vl_payment_webview"});
  EXPECT_EQ(gtk_widget_get_parent(payment), m_root->widget());
  EXPECT_EQ(gtk_widget_get_last_child(m_root->widget()), payment) << "drawn last, so on top";
  // A relaunch brings a new overlay, which stays below the pushed page.
  waitUntilShown();
  // The overlay was gone when waitUntilShown() returned, so the next one seen can only belong to
  // the relaunch.
  fire("bridge({action: 'CLOSE'});");
  ASSERT_TRUE(waitFor([this] { return m_root->overlay() != nullptr; }));
  EXPECT_EQ(gtk_widget_get_last_child(m_root->widget()), payment);

  stack->remove(payment);
  EXPECT_TRUE(m_root->routes().empty());
  EXPECT_EQ(gtk_widget_get_parent(payment), nullptr);
  stack->remove(payment);  // harmless twice
  g_object_unref(payment);

  // Destroying the root is what unmounts the shell. TearDown resets the same pointer again, which
  // does nothing the second time.
  m_root.reset();
  EXPECT_FALSE(m_shell->mounted());
}

TEST_F(ShellPageTest, ConsoleMessagesReachTheLogAtTheirLevel) {
  writeBundle("console", {{"index.html", page("<script>console.debug('c-debug'); console.log('c-log');"
                                              "console.info('c-info'); console.warn('c-warn');"
                                              "console.error('c-error');</script>",
                                              kReadyOnLoad)}});
  publish({"console"});
  start();
  ASSERT_TRUE(waitForReady());

  // The console calls run while the body is parsed, and READY is sent only at the load event after
  // them. The page's debug, log and info all come out at the shell's debug level; only warn and
  // error keep a level of their own.
  auto lines = shellLines();
  for (const char* expected : {"AppShell [DBG] SDK: c-debug", "AppShell [DBG] SDK: c-log", "AppShell [DBG] SDK: c-info",
                               "AppShell [WRN] SDK: c-warn", "AppShell [ERR] SDK: c-error"})
    EXPECT_THAT(lines, Contains(expected));
}

TEST_F(ShellPageTest, BackRequestsReachThePageAndNeverItsHistory) {
  if (!g_find_program_in_path("xdotool")) GTEST_SKIP() << "xdotool is needed to press real keys and buttons";
  writeBundle("back", {{"index.html", page("<h1>back</h1><script>window.backs = 0;"
                                           "window.__appNavBackPressed = () => window.backs++;</script>",
                                           kReadyOnLoad)},
                       {"other.html", page("<h1>other</h1><script>window.backs = 0;"
                                           "window.__appNavBackPressed = () => window.backs++;</script>")}});
  publish({"back"});
  start();
  waitUntilShown();
  // A history entry to go back to, which the back controls must not use.
  fire("location.href = 'other.html';");
  // The address can change before the page's scripts have run, so the end of the load is awaited
  // too; otherwise window.backs might not exist yet.
  ASSERT_TRUE(waitFor([this] { return viewUri().ends_with("/other.html") && !webkit_web_view_is_loading(view()); }));
  pump(300ms);

  // Button 8 is the back button of a mouse on X11, and Alt+Left is the usual browser shortcut.
  // WebKit could answer either by going back in its history, which here would lead to index.html.
  for (const char* command : {"xdotool mousemove 300 300 click 8", "xdotool mousemove 300 300 key alt+Left"}) {
    SCOPED_TRACE(command);
    const int before = run("return window.backs;").get<int>();
    // The command is run to its end without the main loop turning, so the input waits in the queue
    // until the wait on the next line lets GTK handle it.
    ASSERT_TRUE(g_spawn_command_line_sync(command, nullptr, nullptr, nullptr, nullptr));
    // Exactly one more than before: a press reported twice would take the counter past the
    // expected value and fail the test.
    ASSERT_TRUE(waitFor([&] { return run("return window.backs;") == Json(before + 1); }, 5000ms));
    EXPECT_TRUE(viewUri().ends_with("/other.html"));
  }
  EXPECT_THAT(shellLines(), Contains("AppShell [DBG] Back button: notifying JS"));
}

TEST_F(ShellPageTest, PermissionsAreGrantedToTheShellsOwnContentOnly) {
  std::string foreignFrame = url("perm", "frame.html");
  foreignFrame.replace(foreignFrame.find("localhost"), 9, "127.0.0.1");
  writeBundle("perm", {{"index.html", page("<p>permissions</p>", kReadyOnLoad)},
                       {"frame.html", page("<script>window.ask = async () => parent.postMessage("
                                           "{asked: await Notification.requestPermission()}, '*');"
                                           "addEventListener('message', e => { if (e.data === 'ask') ask(); });"
                                           "</script>")},
                       {"geo.html", page("<script>navigator.geolocation.getCurrentPosition("
                                         "p => parent.postMessage({geo: 'position'}, '*'),"
                                         "e => parent.postMessage({geo: 'error ' + e.code}, '*'), {timeout: 3000});"
                                         "</script>")}});
  publish({"perm"});
  start();
  waitUntilShown();
  // A frame of another origin inside the shell's own page asks first.
  Json fromFrame = run(R"(
    const f = document.createElement('iframe');
    await new Promise(r => { f.onload = r; f.src = ')" +
                       foreignFrame + R"('; document.body.appendChild(f); });
    return await new Promise(resolve => {
      addEventListener('message', e => { if (e.data && e.data.asked) resolve(e.data.asked); });
      f.contentWindow.postMessage('ask', '*');
    });)");
  // Compared with "granted" only, since both "denied" and "default" mean that the frame did not
  // get the permission.
  EXPECT_NE(fromFrame, Json("granted")) << fromFrame;
  // The foreign frame has to leave before the next request, because while it is in the page the
  // shell refuses the page's own requests as well.
  run("document.querySelector('iframe').remove(); return null;");
  EXPECT_EQ(run("return await Notification.requestPermission();"), Json("granted"));

  // Geolocation answers a refused permission with error 1; a granted one
  // goes on to ask for a position, which this machine has none of (error 2).
  std::string geoFrame = url("perm", "geo.html");
  std::string foreignGeo = geoFrame;
  foreignGeo.replace(foreignGeo.find("localhost"), 9, "127.0.0.1");
  struct FrameCase {
    std::string attributes;
    bool granted;
  };
  // The second case loads the shell's own file, but a sandbox without allow-same-origin gives the
  // frame an opaque origin, so the same address no longer counts as the shell's content.
  const FrameCase frames[] = {
      {"allow='geolocation' src='" + foreignGeo + "'", false},  // delegated to another site
      {"allow='geolocation' sandbox='allow-scripts' src='" + geoFrame + "'", false},
      {"src='" + geoFrame + "'", true},  // the content's own frame
  };
  // The listener is in place before the frame is added, so a quick answer is not missed. It takes
  // only messages with a geo member and removes itself after one, and the frame is removed too, so
  // each case starts with a page free of the previous one.
  const std::string askInFrame = R"(
      const holder = document.createElement('div');
      holder.innerHTML = '<iframe ' + ATTRIBUTES + '></iframe>';
      const frame = holder.firstChild;
      const answer = new Promise(resolve => addEventListener('message', function on(e) {
        if (e.data && e.data.geo !== undefined) { removeEventListener('message', on); resolve(e.data.geo); }
      }));
      document.body.appendChild(frame);
      const geo = await answer;
      frame.remove();
      return geo;)";
  for (const FrameCase& c : frames) {
    std::string script = askInFrame;
    // Dumping the attributes as JSON gives a quoted and escaped string that is also a valid
    // JavaScript literal, so the quotes inside them cannot end the script's string early. The 10
    // is the length of "ATTRIBUTES".
    script.replace(script.find("ATTRIBUTES"), 10, Json(c.attributes).dump());
    Json geo = run(script);
    // A granted request is only checked for not being error 1, since what follows depends on the
    // machine: a position, error 2 for none available, or error 3 when the three seconds run out.
    if (c.granted)
      EXPECT_NE(geo, Json("error 1")) << c.attributes;
    else
      EXPECT_EQ(geo, Json("error 1")) << c.attributes;
  }
  EXPECT_NE(run("return await new Promise(r => navigator.geolocation.getCurrentPosition(() => r('position'),"
                " e => r('error ' + e.code), {timeout: 3000}));"),
            Json("error 1"));
  // WebKit does not say which frame asks: while another site's frame is in
  // the page, not even a request of the content's own frame can be told
  // from one of that site's.
  run("const other = document.createElement('iframe'); other.id = 'other'; other.src = '" + foreignFrame +
      "'; document.body.appendChild(other); await new Promise(r => other.onload = r); return null;");
  std::string ownWhileForeign = askInFrame;
  ownWhileForeign.replace(ownWhileForeign.find("ATTRIBUTES"), 10, Json("src='" + geoFrame + "'").dump());
  EXPECT_EQ(run(ownWhileForeign), Json("error 1"));

  // The same page under the server's other name is not the shell's content.
  std::string foreign = url("perm", "index.html");
  foreign.replace(foreign.find("localhost"), 9, "127.0.0.1");
  fire("location.href = '" + foreign + "';");
  // The address alone could match before the page has finished loading, so both are awaited before
  // the script is run in it.
  ASSERT_TRUE(waitFor([&] { return viewUri() == foreign && !webkit_web_view_is_loading(view()); }));
  EXPECT_NE(run("return await Notification.requestPermission();"), Json("granted"));
}

// Half a second of silence: 8 kHz, mono, 16 bit.
std::string silentWav() {
  // Writes the lowest byte first, as WAV wants its numbers: le(8000, 4) gives the bytes 40 1F 00
  // 00.
  auto le = [](std::uint32_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
    return out;
  };
  // 4000 samples at 8000 a second last 0.5 seconds, the duration the test reads back. At two bytes
  // each they make 8000 bytes of data.
  const std::uint32_t samples = 4000, dataBytes = samples * 2;
  // The RIFF size counts what follows its own field: 4 bytes of "WAVE", 24 of the format chunk and
  // 8 of the data chunk's head make 36, plus 8000 of data, so 8036. The 16000 is the bytes per
  // second, 8000 samples of 2 bytes. Zero is silence in signed 16-bit samples.
  return "RIFF" + le(36 + dataBytes, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(8000, 4) + le(16000, 4) +
         le(2, 2) + le(16, 2) + "data" + le(dataBytes, 4) + std::string(dataBytes, '\0');
}

TEST_F(ShellPageTest, DownloadedPagesGetNoBridgeWhileImagesAndMediaStillLoad) {
  auto& storage = lumbra::testing::services().storage;
  const fs::path course = storage.areaDir(StorageArea::DownloadedFiles) / "course";
  fs::create_directories(course);
  // The file is built with the same helper as the shell's own pages and tries to save as soon as
  // it is parsed. Whatever keeps it from the bridge must therefore lie in how it is served and
  // shown, not in its content.
  std::ofstream(course / "attachment.html") << page(
      "<p>attachment</p><script>bridge({action: 'SAVE', namespace: 'projects', projectId: 'p1', "
      "key: 'planted-by-download', payload: {text: 'ran as the app'}});</script>");
  const auto png = base64DecodeBytes(
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==");
  std::ofstream(course / "pic.png", std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
  std::ofstream(course / "clip.wav", std::ios::binary) << silentWav();
  writeBundle("dl", {{"index.html", page("<p>downloads</p>", kReadyOnLoad)}});
  publish({"dl"});
  start();
  waitUntilShown();

  Json seen = run(R"(
    const base = await bridge({action: 'GET_LOCAL_SERVER_URL'}) + '/downloaded-files/course/';
    const f = document.createElement('iframe');
    await new Promise(r => { f.onload = r; f.src = base + 'attachment.html'; document.body.appendChild(f); });
    let reach;
    try { reach = await f.contentWindow.AppHost.callHandler('AppBridge', {action: 'GET_LOCAL_SERVER_URL'}); }
    catch (e) { reach = 'unreachable: ' + e.name; }
    const img = new Image();
    img.src = base + 'pic.png';
    await img.decode();
    const audio = document.createElement('audio');
    audio.preload = 'metadata';
    await new Promise((resolve, reject) => {
      audio.onloadedmetadata = resolve;
      audio.onerror = () => reject(new Error('media error ' + (audio.error && audio.error.code)));
      audio.src = base + 'clip.wav';
      document.body.appendChild(audio);
    });
    return {reach, width: img.naturalWidth, duration: Math.round(audio.duration * 10) / 10};)");
  // A SecurityError is what a browser throws when a script reaches into a window of another
  // origin, so the page cannot get at a bridge through the frame either. The width and duration
  // show that the picture was decoded and the sound's header read from the same directory.
  EXPECT_EQ(seen, Json({{"reach", "unreachable: SecurityError"}, {"width", 1}, {"duration", 0.5}}));
  // The attachment's SAVE was not awaited by anyone, so it gets time to arrive before the store is
  // asked whether it left anything.
  pump(300ms);
  EXPECT_EQ(run("return await bridge({action: 'READ', namespace: 'projects', projectId: 'p1', "
                "key: 'planted-by-download'});"),
            Json(nullptr));
}

// The facts of an installation whose loader injects a library, or whose
// web inspector comes on once the shell's web view exists.
class TamperedFacts : public IntegrityFacts {
 public:
  // The real directory, so that the only thing out of order in these facts is the one a test
  // switches on.
  std::filesystem::path extensionDirectory() const override { return webview::WebContext::extensionDirectory(); }
  // Answers from the flag alone and not from the process's environment, so the result does not
  // depend on how the tests were started.
  std::vector<std::string> environmentValues(std::string_view name) const override {
    if (name == "LD_AUDIT" && auditor) return {"/tmp/libaudit.so"};
    return {};
  }
  // Looks are counted only while the flag is set, because && stops at a false left side. The first
  // look makes the count 1 and answers no; the second makes it 2 and answers yes, as does each one
  // after.
  bool inspectorEnabled() const override { return inspectorAfterFirstLook && ++looks > 1; }
  bool auditor = false;
  bool inspectorAfterFirstLook = false;
  // Mutable because the counting happens inside a const method of the interface. The tests keep a
  // pointer to the same facts and read it afterwards.
  mutable int looks = 0;
};

// The check is built once and shared by every run, so the facts keep their count from one look to
// the next. The coroutine reads it from the closure and not from a copy in its own frame, so the
// function object has to outlive the task it returned.
std::function<async::Task<std::optional<std::string>>()> checkOn(std::shared_ptr<TamperedFacts> facts) {
  auto check = std::make_shared<IntegrityCheck>(facts, IntegrityCheck::thisBuild());
  return [check]() -> async::Task<std::optional<std::string>> { co_return check->run(); };
}

TEST_F(ShellPageTest, AFailedIntegrityCheckAtBootShowsTheSecurityScreen) {
  auto facts = std::make_shared<TamperedFacts>();
  facts->auditor = true;
  m_integrityCheck = checkOn(facts);
  writeBundle("sec", {{"index.html", page("<p>never shown</p>", kReadyOnLoad)}});
  publish({"sec"});
  start();
  ASSERT_TRUE(waitFor([this] { return m_root->errorScreen() != nullptr; }));
  EXPECT_EQ(state().phase, ShellPhase::Error);
  EXPECT_EQ(state().errorMessage, kSecurityText);
  EXPECT_EQ(m_root->errorScreen()->shownMessage(), kSecurityText);
  // The check fails before a page is made, so the bundle's page is not loaded at all, although it
  // was published and would have sent READY.
  EXPECT_FALSE(m_root->webPage());
  EXPECT_THAT(shellLines(),
              Contains("AppShell [ERR] Web view integrity check failed: LD_AUDIT injects /tmp/libaudit.so"));
  shoot("shell_security_screen");
}

TEST_F(ShellPageTest, ABootFailingBeforeThePageExistsDropsTheViewStartedWithTheProcess) {
  auto facts = std::make_shared<TamperedFacts>();
  facts->auditor = true;
  m_integrityCheck = checkOn(facts);
  writeBundle("sec0", {{"index.html", page("<p>never shown</p>", kReadyOnLoad)}});
  publish({"sec0"});
  m_startedView = ShellWebPage::startView();
  // A weak reference watches the view without keeping it alive; a plain pointer could not tell
  // whether the object still exists. start() moves the fixture's own reference into the holder, so
  // the fixture does not keep the view alive either.
  GWeakRef gone;
  g_weak_ref_init(&gone, m_startedView.get());
  start();
  ASSERT_TRUE(waitFor([this] { return m_root->errorScreen() != nullptr; }));
  EXPECT_FALSE(m_root->webPage());
  // Nothing holds the view behind the error screen: neither it nor its web
  // process idle until the window closes.
  EXPECT_FALSE(m_heldView->held());
  // Gives null once the view has been finalised. Otherwise it returns a new strong reference,
  // which is why a non-null result is released below.
  GObject* left = static_cast<GObject*>(g_weak_ref_get(&gone));
  EXPECT_EQ(left, nullptr);
  if (left) g_object_unref(left);
  g_weak_ref_clear(&gone);
}

TEST_F(ShellPageTest, AFailedIntegrityCheckAtBridgeInstallShowsTheSecurityScreen) {
  auto facts = std::make_shared<TamperedFacts>();
  facts->inspectorAfterFirstLook = true;
  m_integrityCheck = checkOn(facts);
  writeBundle("sec2", {{"index.html", page("<p>never shown</p>", kReadyOnLoad)}});
  publish({"sec2"});
  start();
  ASSERT_TRUE(waitFor([this] { return state().phase == ShellPhase::Error; }));
  EXPECT_EQ(state().errorMessage, kSecurityText);
  // The boot's look passed and the next one, when the bridge was to be installed, failed. Fewer
  // than two looks would mean that the error had some other cause.
  EXPECT_GE(facts->looks, 2) << "boot, then the bridge install";
  EXPECT_FALSE(m_shell->bridgeHandler()) << "no bridge for a view that failed its check";
  ASSERT_TRUE(waitFor([this] { return m_root->errorScreen() != nullptr; }));
  EXPECT_EQ(m_root->errorScreen()->shownMessage(), kSecurityText);
  EXPECT_THAT(shellLines(), Contains("AppShell [ERR] Web view integrity check failed: a web inspector is enabled"));
}

TEST_F(ShellPageTest, TheDemoApplicationShowsTheBridgeWorking) {
  std::map<std::string, std::string> files;
  // Takes the files lying directly in the demo's directory and serves them as a bundle like any
  // other, so the test runs the application as it is in the source tree and not a copy.
  for (const auto& entry : fs::directory_iterator(fs::path(LUMBRA_SOURCE_DIR) / "tools/demo_platform/webapp")) {
    std::ifstream in(entry.path(), std::ios::binary);
    files[entry.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  writeBundle("demo", files);
  publish({"demo"});
  start();
  waitUntilShown();
  m_shell->setBackgroundColor(0xff203040);
  // The colour is one number with alpha in the top byte, then red, green and blue: 0xff203040 is
  // opaque, and the page must report it unchanged.
  EXPECT_EQ(m_root->webPage()->backgroundColor(), 0xff203040u);

  // The page fills this in after bridge calls of its own, so it may still be empty when the
  // overlay has gone. Each poll is a full script call that waits for its answer.
  ASSERT_TRUE(
      waitFor([this] { return run("return document.getElementById('greeting-status').textContent;") != Json(""); }));
  EXPECT_EQ(run("return document.getElementById('bridge-badge').textContent;"), Json("Connected to the shell"));
  ASSERT_TRUE(waitFor([this] {
    return run("return document.getElementById('visit-count').textContent.endsWith('(saved and read back)');") ==
           Json(true);
  }));
  EXPECT_EQ(run("return document.getElementById('server-url').textContent;"),
            Json(*lumbra::testing::services().server.baseUrl()));

  run(R"(document.getElementById('greeting-input').value = 'Saved through the bridge';
         document.getElementById('save-button').click();)");
  // The click only starts the saving. The stored text appears once the application has done its
  // work, so it is polled for and not read once.
  ASSERT_TRUE(waitFor([this] {
    return run("return document.getElementById('stored-text').textContent;") == Json("Saved through the bridge");
  }));
  shoot("shell_demo_running");
}

// What the backdrop adds to a frame: one colour node of its size, or nothing;
// never an image that would have to be held and uploaded at window size.
TEST(PageBackdrop, PaintsOneColourOrNothing) {
  GtkWindow* window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_default_size(window, 320, 200);
  GtkWidget* backdrop = pageBackdropNew();
  gtk_window_set_child(window, backdrop);
  gtk_window_present(window);
  ASSERT_TRUE(test::waitUntil([&] { return gtk_widget_get_width(backdrop) > 0; }));
  GdkPaintable* paintable = gtk_widget_paintable_new(backdrop);
  // The caller owns the node it gets and has to release it. Null means that the widget drew
  // nothing, which is the expected answer while no colour is set.
  auto drawn = [&] {
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, snapshot, gtk_widget_get_width(backdrop), gtk_widget_get_height(backdrop));
    return gtk_snapshot_free_to_node(snapshot);
  };

  // The paintable shows the widget as of its last frame.
  pump(200ms);
  EXPECT_EQ(drawn(), nullptr);
  pageBackdropSetColor(backdrop, 0x80203040u);
  GskRenderNode* node = nullptr;
  // The paintable lags behind the widget until its next frame, so a single look right after
  // setting the colour could still find nothing. The wait ends at the first node, which stays in
  // the variable for the checks below.
  ASSERT_TRUE(test::waitUntil([&] { return (node = drawn()) != nullptr; }, 5s));
  ASSERT_EQ(gsk_render_node_get_node_type(node), GSK_COLOR_NODE);
  const GdkRGBA* color = gsk_color_node_get_color(node);
  // Each byte is turned into a share of 255: red 0x20 is 32, so about 0.125, and alpha 0x80 is
  // 128, so about 0.502. The small tolerance allows for the rounding of floats.
  EXPECT_NEAR(color->red, 0x20 / 255.0, 1e-6);
  EXPECT_NEAR(color->green, 0x30 / 255.0, 1e-6);
  EXPECT_NEAR(color->blue, 0x40 / 255.0, 1e-6);
  EXPECT_NEAR(color->alpha, 0x80 / 255.0, 1e-6);
  graphene_rect_t bounds;
  gsk_render_node_get_bounds(node, &bounds);
  EXPECT_EQ(bounds.size.width, static_cast<float>(gtk_widget_get_width(backdrop)));
  gsk_render_node_unref(node);
  // Taking the colour away must bring the widget back to drawing nothing, not to a node that is
  // merely transparent.
  pageBackdropSetColor(backdrop, std::nullopt);
  EXPECT_TRUE(test::waitUntil(
      [&] {
        GskRenderNode* last = drawn();
        // Nodes from frames drawn before the change can still turn up here, and each is released.
        // Only the comparison with null follows, so the pointer is not used after that.
        if (last) gsk_render_node_unref(last);
        return last == nullptr;
      },
      5s));

  g_object_unref(paintable);
  gtk_window_destroy(window);
}

}  // namespace
