// Median round trip of AppHost.callHandler('Echo', message) against an echo
// through a bare WebKit script message handler with reply, in one window; and
// of a bridge READ of a stored record through AppHost.callHandler('AppBridge')
// and the real dispatcher, with where its time goes: in the UI process (the
// handler from the message to its reply, the dispatch inside it) and the rest
// (the web process and the two frames on the page's socket).
//
// Each page loop awaits one call before making the next, so the time between
// two arrivals at the UI process is one full round trip (page -> UI -> page
// -> next call). Those gaps are measured with the monotonic clock here, where
// the page's own clock would be too coarse.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/bridge/bridge_handler.h"
#include "app/bridge/bridge_page.h"
#include "app/entry/action_registry.h"
#include "app/entry/app_services.h"
#include "toolkit/async/run.h"
#include "toolkit/async/task.h"
#include "toolkit/webview/script_handlers.h"
#include "toolkit/webview/web_context.h"

using namespace lumbra;
using namespace lumbra::webview;

namespace {

constexpr int kWarmUp = 100;
constexpr int kCalls = 1000;
constexpr int kRounds = 3;

// A typical bridge request.
constexpr const char kMessage[] =
    "{action: 'READ', namespace: 'projects', projectId: 'p-100', key: 'settings', "
    "payload: {theme: 'dark', volume: 0.8, recent: ['a', 'b', 'c']}, requestId: 'r-1'}";

// A typical READ: a record of about 200 bytes.
constexpr const char kRead[] = "{action: 'READ', namespace: 'projects', projectId: 'p-100', key: 'settings'}";
constexpr const char kPageOrigin[] = "http://127.0.0.1";

std::vector<gint64> g_arrivals;
// Microseconds spent in the UI process per READ: the whole handler, and the
// dispatch inside it.
std::vector<double> g_handlerUs, g_dispatchUs;

class Page : public BridgePage {
 public:
  void evaluateJavaScript(const std::string&) override {}
  std::optional<std::string> contentOrigin() const override { return kPageOrigin; }
};

async::Task<void> answerRead(std::shared_ptr<BridgeHandler> handler, HandlerCall call, Reply reply, gint64 arrived) {
  const gint64 started = g_get_monotonic_time();
  BridgeCaller caller{std::move(call.frameUri), std::move(call.securityOrigin)};
  Json answer = co_await handler->dispatch(std::move(call.args), std::move(caller));
  const gint64 dispatched = g_get_monotonic_time();
  reply.resolve(answer);
  const gint64 replied = g_get_monotonic_time();
  g_dispatchUs.push_back(double(dispatched - started));
  g_handlerUs.push_back(double(replied - arrived));
}

void spin(const bool& done) {
  while (!done) g_main_context_iteration(nullptr, TRUE);
}

gboolean onRawEcho(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  g_arrivals.push_back(g_get_monotonic_time());
  webkit_script_message_reply_return_value(reply, value);
  return TRUE;
}

void runScript(WebKitWebView* view, const std::string& body) {
  bool done = false;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer flag) {
        g_autoptr(GError) error = nullptr;
        g_autoptr(JSCValue) value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) g_printerr("script failed: %s\n", error->message);
        *static_cast<bool*>(flag) = true;
      },
      &done);
  spin(done);
}

// Median gap between consecutive arrivals of `calls` sequential calls, in µs.
double medianRoundTrip(WebKitWebView* view, const std::string& callExpression, int calls) {
  g_arrivals.clear();
  runScript(view, "const msg = " + std::string(kMessage) + "; for (let i = 0; i < " + std::to_string(calls) +
                      "; ++i) await " + callExpression + ";");
  std::vector<double> gaps;
  for (std::size_t i = 1; i < g_arrivals.size(); ++i) gaps.push_back(double(g_arrivals[i] - g_arrivals[i - 1]));
  if (gaps.empty()) return 0;
  std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
  return gaps[gaps.size() / 2];
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The services as the program makes them, on this run's own data directory.
AppServices& services() {
  static auto* s = new AppServices(LocalIdentity::generate());
  return *s;
}

}  // namespace

int main() {
  gtk_init();
  WebContext::setUp();
  GtkWindow* window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_default_size(window, 640, 480);
  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_window_set_child(window, GTK_WIDGET(view));
  gtk_window_present(window);

  ScriptHandlers handlers(view);
  handlers.registerHandler("Echo", [](HandlerCall call, Reply reply) {
    g_arrivals.push_back(g_get_monotonic_time());
    reply.resolve(call.args.empty() ? nullptr : call.args[0]);
  });
  async::runUntilDone(services().crypto.init());
  async::runUntilDone(services().storage.init());
  auto page = std::make_shared<Page>();
  auto bridge = BridgeHandler::create(page, {}, buildActionTable(services()));
  Json record{{"theme", "dark"}, {"volume", 0.8}, {"recent", {"a", "b", "c"}}, {"note", std::string(120, 'x')}};
  Json saved = async::runUntilDone(
      bridge->dispatch(Json::array({Json{{"action", "SAVE"}, {"path", "projects/p-100/settings"}, {"payload", record}}}),
                       BridgeCaller::documentAt(std::string(kPageOrigin) + "/")));
  if (saved.is_object() && saved.value("success", true) == false) g_printerr("SAVE failed: %s\n", saved.dump().c_str());
  handlers.registerHandler("AppBridge", [bridge](HandlerCall call, Reply reply) {
    const gint64 arrived = g_get_monotonic_time();
    g_arrivals.push_back(arrived);
    async::spawn(answerRead(bridge, std::move(call), std::move(reply), arrived));
  });

  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "rawEcho", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::rawEcho", G_CALLBACK(onRawEcho), nullptr);

  bool loaded = false;
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
                     if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(flag) = true;
                   }),
                   &loaded);
  webkit_web_view_load_html(view, "<!doctype html><body><p>round trips</p></body>", "http://127.0.0.1/");
  spin(loaded);

  const std::string echo = "AppHost.callHandler('Echo', msg)";
  const std::string raw = "window.webkit.messageHandlers.rawEcho.postMessage(msg)";
  const std::string read = "AppHost.callHandler('AppBridge', " + std::string(kRead) + ")";
  medianRoundTrip(view, echo, kWarmUp);
  medianRoundTrip(view, raw, kWarmUp);
  medianRoundTrip(view, read, kWarmUp);
  std::vector<double> echoRounds, rawRounds, readRounds, handlerRounds, dispatchRounds;
  for (int round = 0; round < kRounds; ++round) {
    rawRounds.push_back(medianRoundTrip(view, raw, kCalls + 1));
    echoRounds.push_back(medianRoundTrip(view, echo, kCalls + 1));
    g_handlerUs.clear();
    g_dispatchUs.clear();
    readRounds.push_back(medianRoundTrip(view, read, kCalls + 1));
    handlerRounds.push_back(median(g_handlerUs));
    dispatchRounds.push_back(median(g_dispatchUs));
    std::printf("round %d: AppHost.callHandler echo %.1f us, raw script message handler %.1f us, bridge READ %.1f us\n",
                round + 1, echoRounds.back(), rawRounds.back(), readRounds.back());
  }
  const double echoUs = median(echoRounds), rawUs = median(rawRounds), readUs = median(readRounds);
  const double handlerUs = median(handlerRounds), dispatchUs = median(dispatchRounds);
  std::printf("median round trip of %d calls: AppHost.callHandler echo %.1f us, raw echo %.1f us\n", kCalls, echoUs,
              rawUs);
  std::printf("bridge READ round trip %.1f us: in the UI process %.1f us (dispatch %.1f us, the rest: message "
              "decoding, reply encoding), web process and messages %.1f us\n",
              readUs, handlerUs, dispatchUs, readUs - handlerUs);
  std::printf("bridge_read_rtt_median_us %.1f (target <= 200)\n", readUs);
  std::printf("ratio bridge_rtt_vs_raw_echo %.2f target <= 1.5\n", echoUs / rawUs);
  std::fflush(stdout);
  gtk_window_destroy(window);
  return 0;
}
