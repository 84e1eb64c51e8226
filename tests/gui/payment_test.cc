// Hosted payment pages in a real window: OPEN_WEBVIEW through the bridge
// dispatcher, checkout pages served from 127.0.0.1, popups opened by
// window.open relaying to their openers, the leave confirmation. Screenshots
// go to $LUMBRA_ARTIFACT_DIR, else <build>/artifacts/payment.
#include <adwaita.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/actions/payment_actions.h"
#include "app/bridge/bridge_handler.h"
#include "app/web/leave_payment_dialog.h"
#include "app/web/page_stack.h"
#include "app/web/payment_popup_page.h"
#include "app/web/payment_web_view.h"
#include "app/web/webkit_navigation.h"
#include "support/fake_bridge_page.h"
#include "support/log_lines.h"
#include "support/pump_loop.h"
#include "support/silent_tcp_server.h"
#include "support/test_services.h"
#include "support/webview_harness.h"
#include "toolkit/webview/web_context.h"

using namespace lumbra;
using ::testing::Contains;
using ::testing::ElementsAre;

namespace {

using test::PageServer;
using test::PageValue;
using test::waitUntil;

// GoogleTest calls SetUp once before the first test runs, so GTK, libadwaita and the web context
// are ready before a fixture creates its first window or web view.
class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    gtk_init();
    adw_init();
    // Without animations a widget reaches its final look at once, which keeps the short fixed
    // waits before the screenshots sufficient.
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
    webview::WebContext::setUp();
  }
};
// The initialiser registers the environment during static initialisation, before the tests are
// run. GoogleTest takes ownership of the object, so nothing here deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new Environment);

// An environment variable that is set but empty counts as unset and gives the build directory's
// path. Creating a directory that already exists succeeds, so each screenshot can call this again.
std::string artifactDir() {
  const char* env = std::getenv("LUMBRA_ARTIFACT_DIR");
  std::string dir = env && *env ? env : std::string(LUMBRA_BINARY_DIR) + "/artifacts/payment";
  g_mkdir_with_parents(dir.c_str(), 0755);
  return dir;
}

// Keeps the default main context running for about `ms` milliseconds, so timers, web view
// callbacks and drawing go on meanwhile. Each iteration blocks until a source is ready, so the
// wait does not spin.
void pump(int ms) {
  bool done = false;
  g_timeout_add(
      ms,
      [](gpointer p) {
        *static_cast<bool*>(p) = true;
        // The timer must fire once only: `done` lives on this function's stack, and a repeating
        // timer would write to it after the return.
        return G_SOURCE_REMOVE;
      },
      &done);
  while (!done) g_main_context_iteration(nullptr, TRUE);
}

// The shell window's page stack, as the shell web page hosts it: pages lie
// over the web application, the newest on top.
class WindowPageStack : public PageStack {
 public:
  // The label is the overlay's main child and stands for the web application; pages pushed later
  // are overlays, which GTK draws above the main child in the order they were added.
  WindowPageStack() {
    m_window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_default_size(m_window, 900, 640);
    m_overlay = gtk_overlay_new();
    GtkWidget* shell = gtk_label_new("Web application");
    gtk_widget_add_css_class(shell, "title-1");
    gtk_overlay_set_child(GTK_OVERLAY(m_overlay), shell);
    gtk_window_set_child(m_window, m_overlay);
    gtk_window_present(m_window);
  }
  // GTK itself holds a reference to a toplevel window, so it has to be destroyed explicitly; pages
  // still in the overlay go with it.
  ~WindowPageStack() override { gtk_window_destroy(m_window); }

  // The overlay and `m_pages` grow together, so an index in the vector is also the height in the
  // pile: 0 is the lowest page. The vector holds plain pointers; the widgets are kept alive by the
  // overlay.
  void push(GtkWidget* page, const std::string& routeName) override {
    gtk_overlay_add_overlay(GTK_OVERLAY(m_overlay), page);
    m_pages.push_back({page, routeName});
  }
  // A widget that is not on the stack is ignored, so removing a page twice does nothing the second
  // time. After the overlay lets go of the page the widget may be freed, which is why the entry is
  // erased through the iterator found earlier, without touching the widget again.
  void remove(GtkWidget* page) override {
    auto it = std::find_if(m_pages.begin(), m_pages.end(), [page](const auto& p) { return p.first == page; });
    if (it == m_pages.end()) return;
    gtk_overlay_remove_overlay(GTK_OVERLAY(m_overlay), page);
    m_pages.erase(it);
  }
  GtkWindow* window() const override { return m_window; }

  // Route names from the lowest page to the newest, so a popup is listed after the page that
  // opened it.
  std::vector<std::string> routes() const {
    std::vector<std::string> names;
    for (const auto& p : m_pages) names.push_back(p.second);
    return names;
  }
  // Null when there is no page at `index` yet or when it is of another type, so a waiting
  // condition can ask before the page has been pushed.
  template <typename Page>
  std::shared_ptr<Page> page(std::size_t index) const {
    if (index >= m_pages.size()) return nullptr;
    return std::dynamic_pointer_cast<Page>(PaymentPageBase::ofWidget(m_pages[index].first));
  }

 private:
  GtkWindow* m_window;
  GtkWidget* m_overlay;
  std::vector<std::pair<GtkWidget*, std::string>> m_pages;
};

// The body of an async function run in `view`'s main frame; its JSON value.
PageValue run(WebKitWebView* view, const std::string& body) {
  // Shared between this function and the callback: after a timeout the callback may still run, and
  // then writes into memory its own copy keeps alive. The optional tells "no answer yet" from an
  // answer that is null.
  auto result = std::make_shared<std::optional<PageValue>>();
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        // Takes back the heap-allocated pointer handed over as user data, so it is freed on both
        // the error and the success path.
        std::unique_ptr<std::shared_ptr<std::optional<PageValue>>> out(
            static_cast<std::shared_ptr<std::optional<PageValue>>*>(data));
        g_autoptr(GError) error = nullptr;
        g_autoptr(JSCValue) value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
        // No value means the call failed, for instance because the script threw. The message is
        // returned as {"jsError": ...}, so a comparison with the expected value fails and prints
        // the reason.
        if (!value) {
          **out = PageValue{{"jsError", error->message}};
          return;
        }
        // A script without a return statement yields undefined, which has no JSON form; the answer
        // is then a default PageValue instead of a parsed one.
        g_autofree char* json = jsc_value_to_json(value, 0);
        **out = json ? PageValue::parse(json) : PageValue();
      },
      new std::shared_ptr<std::optional<PageValue>>(result));
  if (!waitUntil([&] { return result->has_value(); })) return PageValue{{"jsError", "timed out"}};
  return **result;
}

// The screen as the user sees it (dialogs included).
std::string screenshot(const std::string& name) {
  // Lets the main loop draw the latest state first; the grab below reads what is on the X screen
  // at that moment.
  pump(250);
  const std::string path = artifactDir() + "/" + name + ".png";
  const std::string command = "xwd -root -silent | convert xwd:- '" + path + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return path;
}

// Xvfb has no window manager to place a dialog over its parent (and keep it
// in front), so the picture is put together from the two windows' own
// renderings: the window, dimmed, with the dialog centred over it.
std::string screenshotWithDialog(const std::string& name, GtkWindow* window, GtkWindow* dialog) {
  // The sizes below are those of the last layout, and a window that has not been laid out yet
  // reports 0, so the loop has to run first.
  pump(250);
  const float width = static_cast<float>(gtk_widget_get_width(GTK_WIDGET(window)));
  const float height = static_cast<float>(gtk_widget_get_height(GTK_WIDGET(window)));
  const float dialogWidth = static_cast<float>(gtk_widget_get_width(GTK_WIDGET(dialog)));
  const float dialogHeight = static_cast<float>(gtk_widget_get_height(GTK_WIDGET(dialog)));
  GdkPaintable* windowPaint = gtk_widget_paintable_new(GTK_WIDGET(window));
  GdkPaintable* dialogPaint = gtk_widget_paintable_new(GTK_WIDGET(dialog));
  GtkSnapshot* snapshot = gtk_snapshot_new();
  graphene_rect_t area = GRAPHENE_RECT_INIT(0, 0, width, height);
  gdk_paintable_snapshot(windowPaint, snapshot, width, height);
  // Black at 32 % opacity, appended after the window and before the dialog, so it darkens the
  // first and leaves the second at full brightness.
  GdkRGBA dim = {0, 0, 0, 0.32f};
  gtk_snapshot_append_color(snapshot, &dim, &area);
  // Half of the space left over on each axis. For a 900 x 640 window and a 400 x 200 dialog the
  // corner is at (250, 220).
  graphene_point_t at = GRAPHENE_POINT_INIT((width - dialogWidth) / 2, (height - dialogHeight) / 2);
  // Moves the origin for everything appended from here on, so it has to come after the window and
  // the dimming, which start at (0, 0).
  gtk_snapshot_translate(snapshot, &at);
  gdk_paintable_snapshot(dialogPaint, snapshot, dialogWidth, dialogHeight);
  // This call consumes the snapshot and hands back a node, so the clean-up below releases the node
  // and not the snapshot.
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  // `area` limits the picture to the window's rectangle; parts of a dialog larger than the window
  // would be cut off. The window must be realized, as it lends its renderer.
  GdkTexture* texture = gsk_renderer_render_texture(gtk_native_get_renderer(GTK_NATIVE(window)), node, &area);
  const std::string path = artifactDir() + "/" + name + ".png";
  EXPECT_TRUE(gdk_texture_save_to_png(texture, path.c_str())) << path;
  g_object_unref(texture);
  gsk_render_node_unref(node);
  g_object_unref(dialogPaint);
  g_object_unref(windowPaint);
  return path;
}

// Visible message dialogs among all toplevel windows of the process. The returned pointers are
// borrowed: they are good only until the dialog is closed, so callers ask again after each
// response.
std::vector<GtkWindow*> openDialogs() {
  std::vector<GtkWindow*> dialogs;
  GListModel* toplevels = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
    auto* window = GTK_WINDOW(g_list_model_get_item(toplevels, i));
    if (ADW_IS_MESSAGE_DIALOG(window) && gtk_widget_get_visible(GTK_WIDGET(window))) dialogs.push_back(window);
    // g_list_model_get_item returns a new reference, which is dropped here; GTK's own reference
    // keeps an open window alive.
    g_object_unref(window);
  }
  return dialogs;
}

// Emits the signal directly, without a pointer event, so the connected handlers have run when this
// returns and several clicks can follow each other with no main loop turn in between.
void click(GtkButton* button) { g_signal_emit_by_name(button, "clicked"); }

// A checkout of three steps: this page, a bank popup, the confirmation.
constexpr const char* kCheckout = R"(<!doctype html><html><head><meta charset=utf-8>
<style>body{font:16px sans-serif;margin:0;background:#f4f6fb}main{max-width:520px;margin:48px auto;background:#fff;
border-radius:14px;padding:28px;box-shadow:0 6px 24px rgba(20,30,60,.12)}h1{font-size:22px;margin:0 0 6px}
.row{display:flex;justify-content:space-between;border-bottom:1px solid #e6e9f0;padding:12px 0}
button{margin-top:20px;width:100%;padding:14px;border:0;border-radius:10px;background:#3457d5;color:#fff;font-size:16px}
</style></head><body><main><h1>Pay for your course</h1><p>Secure card payment</p>
<div class=row><span>Full-stack web development</span><b>€49.90</b></div>
<div class=row><span>Card</span><span>•••• 4242</span></div><button>Pay €49.90</button></main>
<script>
window.__got = [];
window.__vlDeliverMessage = (data, origin) => window.__got.push({data, origin});
function confirm() { location.href = '/order-confirmation?ids=11,12&totalOrderAmount=49.90&init=' + (window.__initRan || 'none'); }
function openBank() { window.open('/bank', '_blank'); }
</script></body></html>)";

// The bank's window: relays what it saw to its opener, then closes itself.
constexpr const char* kBank = R"(<!doctype html><html><body style="font:16px sans-serif">
<h2>Your bank</h2><p>Approve the payment</p><script>
window.__got = [];
window.__vlDeliverMessage = (data, origin) => window.__got.push({data, origin});
function relay(data) { return AppHost.callHandler('__vlWinRelay', {data, origin: 'https://bank.spoofed.example'}); }
function openNested() { window.open('/nested', '_blank'); }
</script></body></html>)";

// Sends no origin at all and reports whether window.opener is set. The window closes after the
// relay call has been answered, so the message is not cut short by the closing.
constexpr const char* kNested = R"(<!doctype html><html><body><p>One more step</p><script>
AppHost.callHandler('__vlWinRelay', {data: {step: 'nested', hasOpener: !!window.opener}})
  .then(() => window.close());
</script></body></html>)";

// Reports `initRan` so that the opener's side can tell whether a start-up script ran in the popup,
// and claims an origin other than its own so the test can see which one is delivered.
constexpr const char* kAutoRelay = R"(<!doctype html><html><body><p>Approved</p><script>
AppHost.callHandler('__vlWinRelay', {data: {otp: 'ok', initRan: window.__initRan || null}, origin: 'https://x.example'})
  .then(() => window.close());
</script></body></html>)";

// Each test gets its own server, window and bridge. Tests either send OPEN_WEBVIEW through
// `handler` and watch the pending call, or show a page on `stack` directly when the bridge's
// answer does not matter.
class PaymentPages : public ::testing::Test {
 protected:
  void SetUp() override {
    server.setPage("/checkout", kCheckout);
    server.setPage("/bank", kBank);
    server.setPage("/nested", kNested);
    server.setPage("/auto-relay", kAutoRelay);
    server.setPage("/order-confirmation", "<p>Thank you</p>");
    server.setPage("/checkout/failed", "<p>Payment failed</p>");
    // The shell's own content comes from the first port, payment pages from the second.
    bridgePage = std::make_shared<lumbra::testing::FakeBridgePage>(server.url(0, ""));
    ActionTableBuilder builder;
    // The lambda reads `shown` when an action asks for the stack, not at registration. That is why
    // it may be set after the handler is built and why a test can clear it later.
    registerPaymentActions(builder, {[this] { return shown; }});
    handler = BridgeHandler::create(bridgePage, {}, builder.build());
    shown = &stack;
  }
  // Runs before the fixture's members are destroyed: the short pump lets callbacks that are still
  // queued finish while the server, window and handler exist.
  void TearDown() override {
    shown = nullptr;
    pump(50);
  }

  // OPEN_WEBVIEW from the shell's own content, as the web application sends it.
  std::shared_ptr<test::TaskProbe<Json>> openWebview(Json payload) {
    Json message = {{"action", "OPEN_WEBVIEW"}, {"payload", std::move(payload)}};
    // The caller is given as a document on the first port, while the tests pass payment addresses
    // on the second, so shell and payment page have different origins.
    return test::startTask(
        handler->dispatch(Json::array({message}), BridgeCaller::documentAt(server.url(0, "/sdk/index.html"))));
  }

  // Null until the action has pushed its page, so tests that go through openWebview wait for it
  // before using it.
  std::shared_ptr<PaymentWebView> paymentPage() { return stack.page<PaymentWebView>(0); }

  // Waits until the page at `index` has loaded its first page.
  bool loaded(std::size_t index) {
    // The page is looked up again at each poll because it may not be on the stack yet. The model's
    // flag and the web view's own state must agree: the flag tells that a first load completed,
    // the second that no further one is running.
    return waitUntil([&] {
      auto page = stack.page<PaymentPageBase>(index);
      return page && page->model().state().loaded && !webkit_web_view_is_loading(page->webView());
    });
  }

  // Members are destroyed in reverse order, so the handler and bridge page go before the stack and
  // server they work with.
  PageServer server;
  WindowPageStack stack;
  // The stack OPEN_WEBVIEW shows its page on; null: no shell on screen.
  PageStack* shown = nullptr;
  std::shared_ptr<lumbra::testing::FakeBridgePage> bridgePage;
  std::shared_ptr<BridgeHandler> handler;
};

// Follows one call from request to answer: the page is pushed, its script navigates to
// /order-confirmation, and the query there becomes the outcome. The ids "11,12" come back
// percent-encoded as 11%2C12, the amount 49.90 is carried over, and the extra `init` parameter is
// left out.
TEST_F(PaymentPages, OpenWebviewAnswersTheOutcomeOfTheConfirmationPage) {
  lumbra::testing::LogCapture log;
  auto call = openWebview(
      {{"url", server.url(1, "/checkout")}, {"title", "Course checkout"}, {"initScript", "window.__initRan = 'yes';"}});
  // The call stays pending while the page is open, so the test waits for the page here and for
  // `call->done` only after the confirmation.
  ASSERT_TRUE(waitUntil([&] { return paymentPage() != nullptr; }));
  EXPECT_THAT(stack.routes(), ElementsAre("vl_payment_webview"));
  auto page = paymentPage();
  EXPECT_STREQ(gtk_label_get_text(page->chrome().titleLabel()), "Course checkout");
  EXPECT_STREQ(gtk_widget_get_tooltip_text(GTK_WIDGET(page->chrome().backButton())), "Back");
  EXPECT_STREQ(gtk_widget_get_tooltip_text(GTK_WIDGET(page->chrome().closeButton())), "Cancel payment");
  ASSERT_TRUE(loaded(0));
  EXPECT_FALSE(gtk_widget_get_visible(page->chrome().loadingOverlay()));
  EXPECT_FALSE(gtk_widget_get_visible(page->chrome().progressBar()));
  screenshot("payment_page");

  // `confirm` is the function declared in the checkout page, which takes the place of the
  // browser's dialog of that name.
  run(page->webView(), "confirm();");
  ASSERT_TRUE(waitUntil([&] { return call->done; }));
  call->rethrow();
  EXPECT_EQ(*call->value,
            (Json{{"success", true}, {"outcome", "vl_pay_status=success&vl_order_ids=11%2C12&vl_order_amount=49.90"}}));
  EXPECT_TRUE(stack.routes().empty());
  EXPECT_THAT(log.lines(), Contains("PaymentWebView [INF] Payment flow complete → "
                                    "vl_pay_status=success&vl_order_ids=11%2C12&vl_order_amount=49.90"));
}

// Shows the page directly and without a title, which also covers the default title "Secure
// Payment".
TEST_F(PaymentPages, TheStartScriptRunsInTheMainFrameAtDocumentStart) {
  auto page = PaymentWebView::show(stack, {server.url(1, "/checkout"), std::nullopt, "window.__initRan = 'yes';"});
  ASSERT_TRUE(loaded(0));
  EXPECT_STREQ(gtk_label_get_text(page->chrome().titleLabel()), "Secure Payment");
  EXPECT_EQ(run(page->webView(), "return window.__initRan;"), "yes");
  // Nothing in this test navigates to a payment end, so the flow is ended by hand.
  page->finish("vl_pay_status=failed");
}

// Both failures are answered as ordinary results with `success` false. The first call is made with
// a shell present and the second with a url, so each has a single cause.
TEST_F(PaymentPages, MissingUrlAndNoShell) {
  auto missing = openWebview({{"title", "x"}});
  ASSERT_TRUE(waitUntil([&] { return missing->done; }));
  EXPECT_EQ(*missing->value, (Json{{"success", false}, {"error", "Missing url"}}));

  shown = nullptr;
  auto unmounted = openWebview({{"url", server.url(1, "/checkout")}});
  ASSERT_TRUE(waitUntil([&] { return unmounted->done; }));
  EXPECT_EQ(*unmounted->value, (Json{{"success", false}, {"error", "Shell not mounted"}}));
  EXPECT_TRUE(stack.routes().empty());
}

TEST_F(PaymentPages, APopupRelaysToItsOpenerAndClosesItself) {
  auto page = PaymentWebView::show(stack, {server.url(1, "/checkout"), std::nullopt, "window.__initRan = 'yes';"});
  ASSERT_TRUE(loaded(0));
  // The relative address resolves against the checkout page, so the popup is served from the same
  // second port; the expected origin below relies on it.
  run(page->webView(), "window.open('/auto-relay', '_blank');");
  ASSERT_TRUE(waitUntil([&] { return stack.routes().size() == 2; }));
  EXPECT_THAT(stack.routes(), ElementsAre("vl_payment_webview", "vl_payment_popup"));
  auto popup = stack.page<PaymentPopupPage>(1);
  ASSERT_TRUE(popup);
  EXPECT_STREQ(gtk_label_get_text(popup->chrome().titleLabel()), "Verify Payment");

  // The popup relays, then closes its window: its page leaves the stack.
  ASSERT_TRUE(waitUntil([&] { return stack.routes().size() == 1; }));
  PageValue got;
  // The popup leaving the stack and the message reaching the opener are separate events, so the
  // opener is polled until its list is no longer empty.
  ASSERT_TRUE(waitUntil([&] {
    got = run(page->webView(), "return window.__got;");
    return got.is_array() && !got.empty();
  }));
  // No start-up script in popups; the origin is the popup's own, not the claimed one.
  EXPECT_EQ(
      got, PageValue::parse(R"([{"data": {"otp": "ok", "initRan": null}, "origin": ")" + server.url(1, "") + R"("}])"));
  EXPECT_EQ(page->popups().size(), 0u);
  page->finish("vl_pay_status=failed");
}

// Builds a chain of three windows, checkout, bank and nested, to show that a relay goes one step
// up, to the direct opener.
TEST_F(PaymentPages, ANestedPopupRelaysThroughThePopupThatOpenedIt) {
  auto call = openWebview({{"url", server.url(1, "/checkout")}});
  ASSERT_TRUE(waitUntil([&] { return paymentPage() != nullptr; }));
  auto page = paymentPage();
  ASSERT_TRUE(loaded(0));
  run(page->webView(), "openBank();");
  ASSERT_TRUE(waitUntil([&] { return stack.routes().size() == 2; }));
  ASSERT_TRUE(loaded(1));
  auto bank = stack.page<PaymentPopupPage>(1);
  screenshot("payment_popup");

  run(bank->webView(), "openNested();");
  ASSERT_TRUE(waitUntil([&] { return stack.routes().size() == 3; }));
  // The nested window relays and closes; its opener is the bank's window.
  ASSERT_TRUE(waitUntil([&] { return stack.routes().size() == 2; }));
  PageValue got;
  ASSERT_TRUE(waitUntil([&] {
    got = run(bank->webView(), "return window.__got;");
    return got.is_array() && !got.empty();
  }));
  EXPECT_EQ(got, PageValue::parse(R"([{"data": {"step": "nested", "hasOpener": true}, "origin": ")" +
                                  server.url(1, "") + R"("}])"));
  // The nested window's message stopped at the bank: the checkout page has received nothing so
  // far.
  EXPECT_EQ(run(page->webView(), "return window.__got.length;"), 0);

  // The bank relays to the payment page, then sends it to the failed page:
  // the flow ends and both pages leave.
  run(bank->webView(), "await relay({approved: false}); location.href = '/checkout/failed';");
  ASSERT_TRUE(waitUntil([&] { return call->done; }));
  EXPECT_EQ(*call->value, (Json{{"success", true}, {"outcome", "vl_pay_status=failed"}}));
  EXPECT_TRUE(stack.routes().empty());
}

// Back and close lead to the same question. Staying keeps both the page and the pending call;
// leaving answers success with a null outcome, so a cancelled payment is not reported as an error.
TEST_F(PaymentPages, BackTwiceShowsOneDialogAndLeaveAnswersNull) {
  auto call = openWebview({{"url", server.url(1, "/checkout")}});
  ASSERT_TRUE(waitUntil([&] { return paymentPage() != nullptr; }));
  auto page = paymentPage();
  ASSERT_TRUE(loaded(0));

  click(page->chrome().backButton());
  click(page->chrome().backButton());
  click(page->chrome().closeButton());
  ASSERT_TRUE(waitUntil([] { return !openDialogs().empty(); }));
  // Gives a second dialog time to appear; counting at the first sight of one would miss a late
  // duplicate.
  pump(100);
  EXPECT_EQ(openDialogs().size(), 1u);
  EXPECT_TRUE(page->model().state().leaveDialogOpen);
  screenshotWithDialog("leave_dialog", stack.window(), openDialogs().front());

  adw_message_dialog_response(ADW_MESSAGE_DIALOG(openDialogs().front()), LeavePaymentDialog::kStayResponse);
  ASSERT_TRUE(waitUntil([] { return openDialogs().empty(); }));
  EXPECT_FALSE(page->model().state().leaveDialogOpen);
  EXPECT_THAT(stack.routes(), ElementsAre("vl_payment_webview"));
  EXPECT_FALSE(call->done);

  // Asking again after "stay" checks that the guard against a second dialog was released with the
  // first.
  click(page->chrome().closeButton());
  ASSERT_TRUE(waitUntil([] { return !openDialogs().empty(); }));
  adw_message_dialog_response(ADW_MESSAGE_DIALOG(openDialogs().front()), LeavePaymentDialog::kLeaveResponse);
  ASSERT_TRUE(waitUntil([&] { return call->done; }));
  EXPECT_EQ(*call->value, (Json{{"success", true}, {"outcome", nullptr}}));
  EXPECT_TRUE(stack.routes().empty());
}

// Covers both sides of goBack: before an outcome it closes the page with null and no dialog, and
// after one it changes nothing.
TEST_F(PaymentPages, GoBackLeavesWithoutAskingButNotAfterTheOutcome) {
  auto call = openWebview({{"url", server.url(1, "/checkout")}});
  ASSERT_TRUE(waitUntil([&] { return paymentPage() != nullptr; }));
  ASSERT_TRUE(loaded(0));
  run(paymentPage()->webView(), "await AppHost.callHandler('AppSDKWebBridge', {functionName: 'goBack'});");
  ASSERT_TRUE(waitUntil([&] { return call->done; }));
  EXPECT_EQ(*call->value, (Json{{"success", true}, {"outcome", nullptr}}));
  EXPECT_TRUE(openDialogs().empty());

  // Capturing starts after the first flow has ended, so the count at the end covers the second
  // page alone.
  lumbra::testing::LogCapture log;
  auto page = PaymentWebView::show(stack, {server.url(1, "/checkout"), std::nullopt, std::nullopt});
  ASSERT_TRUE(loaded(0));
  // Started before finish(), so the test observes the waiting side of the flow as the outcome
  // arrives.
  auto closed = test::startTask(page->closed());
  page->finish("vl_pay_status=unverified");
  // The page's web view lives on while this test holds the page.
  EXPECT_EQ(run(page->webView(), "return await AppHost.callHandler('AppSDKWebBridge', {functionName: 'goBack'});"),
            nullptr);
  // A second outcome must be ignored: the waiter still gets "unverified" from the first call, and
  // the completion is logged once.
  page->finish("vl_pay_status=failed");
  ASSERT_TRUE(waitUntil([&] { return closed->done; }));
  EXPECT_EQ(*closed->value, "vl_pay_status=unverified");
  const auto lines = log.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("Payment flow complete") != std::string::npos; }),
            1);
}

TEST_F(PaymentPages, AConfirmationInsideAnEmbeddedFrameDoesNotEndTheFlow) {
  server.setPage("/with-frame",
                 "<p>Checkout</p><iframe src='/order-confirmation?ids=1'></iframe>"
                 "<script>window.frameLoaded = new Promise(r => document.querySelector('iframe')"
                 ".addEventListener('load', () => r(true)));</script>");
  auto page = PaymentWebView::show(stack, {server.url(1, "/with-frame"), std::nullopt, std::nullopt});
  ASSERT_TRUE(loaded(0));
  // Waits for the frame's load event, so the checks below run after the confirmation address has
  // really loaded in the frame and not before it was tried.
  EXPECT_EQ(run(page->webView(), "return await window.frameLoaded;"), true);
  EXPECT_FALSE(page->model().state().finished);
  EXPECT_THAT(stack.routes(), ElementsAre("vl_payment_webview"));
  page->finish("vl_pay_status=failed");
}

// The shell web page's policy as it runs under WebKit (webkit_navigation.h):
// a main-frame navigation to a payment end is cancelled and handed back, the
// same address in an embedded frame loads.
TEST(ShellPolicyInWebKit, MainFrameEndsAreHandedBackFramesLoad) {
  // Uses the shell's policy on a bare web view, without the fixture. The page has a payment end in
  // a frame from the start and another behind a link, so one load and one click cover both cases.
  PageServer server;
  server.setPage("/app",
                 "<a id=pay href='/Order-Confirmation?ids=5'>done</a>"
                 "<iframe src='/checkout/failed'></iframe>");
  server.setPage("/checkout/failed", "<p>in a frame</p>");
  server.setPage("/Order-Confirmation", "<p>confirmed</p>");
  test::WebViewWindow window;
  std::vector<std::string> handedBack;
  ShellPolicyHooks hooks{[&](const std::string& url) { handedBack.push_back(url); }};
  auto policy = [&](const NavigationRequest& r) { return shellPolicy(r, hooks); };
  // The policy is copied to the heap because the signal handler needs a stable address; the
  // destroy callback deletes it when the handler is disconnected.
  g_signal_connect_data(
      window.view(), "decide-policy",
      G_CALLBACK(+[](WebKitWebView* v, WebKitPolicyDecision* d, WebKitPolicyDecisionType t, gpointer p) {
        return applyNavigationPolicy(v, d, t, *static_cast<NavigationPolicy*>(p));
      }),
      new NavigationPolicy(policy), +[](gpointer p, GClosure*) { delete static_cast<NavigationPolicy*>(p); },
      G_CONNECT_DEFAULT);
  ASSERT_TRUE(window.load(server.url(0, "/app")));
  // The frame's /checkout/failed has been requested by now, and it must not have been handed back.
  EXPECT_TRUE(handedBack.empty());
  window.run("document.getElementById('pay').click();");
  ASSERT_TRUE(waitUntil([&] { return !handedBack.empty(); }));
  // The capitalised path is recognised as a payment end, and the address comes back unchanged,
  // with its case and query.
  EXPECT_THAT(handedBack, ElementsAre(server.url(0, "/Order-Confirmation?ids=5")));
  // A navigation that had not been cancelled would need a moment to change the address, so the
  // view is given that time before its URI is compared.
  pump(200);
  EXPECT_EQ(webkit_web_view_get_uri(window.view()), server.url(0, "/app"));
}

TEST_F(PaymentPages, TheLoadingOverlayCoversTheFirstLoad) {
  test::SilentTcpServer silent;
  auto page = PaymentWebView::show(stack, {silent.url("http", "/checkout"), "Course checkout", std::nullopt});
  // A fixed wait rather than waitUntil: the point is that the overlay is still there while the
  // load has brought no answer.
  pump(300);
  EXPECT_TRUE(gtk_widget_get_visible(page->chrome().loadingOverlay()));
  EXPECT_FALSE(gtk_widget_get_visible(page->chrome().errorView()));
  screenshot("payment_loading");
  page->finish("vl_pay_status=failed");
}

// Nothing listens on the port, so the connection fails quickly and the error view replaces the
// loading overlay.
TEST_F(PaymentPages, ALoadErrorShowsTheErrorView) {
  auto page = PaymentWebView::show(
      stack, {"http://127.0.0.1:" + std::to_string(test::closedLocalPort()) + "/checkout", std::nullopt, std::nullopt});
  ASSERT_TRUE(waitUntil([&] { return page->model().state().errorShown; }));
  pump(100);
  EXPECT_TRUE(gtk_widget_get_visible(page->chrome().errorView()));
  EXPECT_FALSE(gtk_widget_get_visible(page->chrome().loadingOverlay()));
  screenshot("payment_error");
  click(page->chrome().tryAgainButton());
  // Trying again clears the error within the click itself; the new load then fails on the same
  // closed port, so the flag returning proves that a second attempt was made.
  EXPECT_FALSE(page->model().state().errorShown);
  ASSERT_TRUE(waitUntil([&] { return page->model().state().errorShown; }));
  page->finish("vl_pay_status=failed");
}

}  // namespace
