// Median round trip of AppHost.callHandler('Echo', message) against an echo
// through a bare WebKit script message handler with reply, in one window.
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

#include "toolkit/webview/script_handlers.h"
#include "toolkit/webview/web_context.h"

using namespace lumbra::webview;

namespace {

constexpr int kWarmUp = 100;
constexpr int kCalls = 1000;
constexpr int kRounds = 3;

// A typical bridge request.
constexpr const char kMessage[] =
    "{action: 'READ', namespace: 'projects', projectId: 'p-100', key: 'settings', "
    "payload: {theme: 'dark', volume: 0.8, recent: ['a', 'b', 'c']}, requestId: 'r-1'}";

std::vector<gint64> g_arrivals;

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
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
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

  const std::string bridge = "AppHost.callHandler('Echo', msg)";
  const std::string raw = "window.webkit.messageHandlers.rawEcho.postMessage(msg)";
  medianRoundTrip(view, bridge, kWarmUp);
  medianRoundTrip(view, raw, kWarmUp);
  std::vector<double> bridgeRounds, rawRounds;
  for (int round = 0; round < kRounds; ++round) {
    rawRounds.push_back(medianRoundTrip(view, raw, kCalls + 1));
    bridgeRounds.push_back(medianRoundTrip(view, bridge, kCalls + 1));
    std::printf("round %d: AppHost.callHandler %.1f us, raw script message handler %.1f us\n", round + 1,
                bridgeRounds.back(), rawRounds.back());
  }
  const double bridgeUs = median(bridgeRounds), rawUs = median(rawRounds);
  std::printf("median round trip of %d calls: AppHost.callHandler %.1f us, raw echo %.1f us\n", kCalls, bridgeUs,
              rawUs);
  std::printf("ratio bridge_rtt_vs_raw_echo %.2f target <= 1.5\n", bridgeUs / rawUs);
  std::fflush(stdout);
  gtk_window_destroy(window);
  return 0;
}
