/*
 * Lets a test drive WebKit pages by turning the default main context until something has happened.
 * PageServer answers from its page map while that loop turns, so a page has to be set before it is
 * loaded. WebViewWindow's load and run each start asynchronous work and then sit in waitUntil, and
 * the callbacks that record the outcome run inside that wait.
 */
#include "support/webview_harness.h"

#include <stdexcept>
#include <utility>

namespace lumbra::test {

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  bool expired = false;
  // Besides setting the flag, the timer wakes the blocking iteration below, which might otherwise
  // sleep for good when nothing else happens.
  guint timer = g_timeout_add(
      static_cast<guint>(timeout.count()),
      [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  // A timer that fired has already removed itself, and removing it again would draw a GLib
  // warning.
  if (!expired) g_source_remove(timer);
  // Asked once more, so a condition met in the same turn as the time-out still counts.
  return done();
}

PageServer::PageServer() : m_server(soup_server_new(nullptr, nullptr)) {
  soup_server_add_handler(m_server, nullptr, onRequest, this, nullptr);
  // Port 0 lets the system pick a free port; listening twice gives two ports and so two origins.
  for (int i = 0; i < 2; ++i) {
    g_autoptr(GError) error = nullptr;
    if (!soup_server_listen_local(m_server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error))
      throw std::runtime_error(error->message);
  }
  GSList* uris = soup_server_get_uris(m_server);
  for (GSList* l = uris; l; l = l->next) m_ports.push_back(g_uri_get_port(static_cast<GUri*>(l->data)));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

PageServer::~PageServer() {
  soup_server_disconnect(m_server);
  g_object_unref(m_server);
}

std::string PageServer::url(int origin, const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(m_ports.at(origin)) + path;
}

void PageServer::setPage(const std::string& path, std::string html) { m_pages[path] = std::move(html); }

void PageServer::onRequest(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer self) {
  auto& pages = static_cast<PageServer*>(self)->m_pages;
  // The query arrives as a separate argument, so "/a?x=1" finds the page "/a".
  auto it = pages.find(path);
  if (it == pages.end()) {
    soup_server_message_set_status(message, 404, nullptr);
    return;
  }
  soup_server_message_set_status(message, 200, nullptr);
  // The body is copied, so setPage may replace the page while the answer is still being sent.
  soup_server_message_set_response(message, "text/html; charset=utf-8", SOUP_MEMORY_COPY, it->second.data(),
                                   it->second.size());
}

WebViewWindow::WebViewWindow()
    : m_window(GTK_WINDOW(gtk_window_new())), m_view(WEBKIT_WEB_VIEW(webkit_web_view_new())) {
  gtk_window_set_default_size(m_window, 800, 600);
  gtk_window_set_child(m_window, GTK_WIDGET(m_view));
  // Sets m_view to null if the view is finalised before destroy() runs.
  g_object_add_weak_pointer(G_OBJECT(m_view), reinterpret_cast<gpointer*>(&m_view));
  gtk_window_present(m_window);
}

WebViewWindow::~WebViewWindow() { destroy(); }

void WebViewWindow::destroy() {
  // The weak pointer goes first, while m_view still holds the view; left in place, GObject would
  // write to this member later. A second call finds both pointers null and does nothing.
  if (m_view) g_object_remove_weak_pointer(G_OBJECT(m_view), reinterpret_cast<gpointer*>(&m_view));
  m_view = nullptr;
  if (m_window) gtk_window_destroy(std::exchange(m_window, nullptr));
}

// The handler is connected before the load starts and disconnected before returning, because it
// writes to a local variable. WebKit also reports a failed load as finished, so true means the
// load ended, not that it succeeded.
bool WebViewWindow::load(const std::string& uri) {
  bool finished = false;
  gulong id =
      g_signal_connect(m_view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
                         if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(flag) = true;
                       }),
                       &finished);
  webkit_web_view_load_uri(m_view, uri.c_str());
  const bool ok = waitUntil([&] { return finished; });
  g_signal_handler_disconnect(m_view, id);
  return ok;
}

std::shared_ptr<WebViewWindow::Script> WebViewWindow::start(const std::string& body) {
  auto script = std::make_shared<Script>();
  webkit_web_view_call_async_javascript_function(
      m_view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        // Takes over the heap-allocated shared_ptr given to the call, so it is freed on both
        // paths. That reference keeps the Script alive even if the caller has stopped waiting.
        std::unique_ptr<std::shared_ptr<Script>> running(static_cast<std::shared_ptr<Script>*>(data));
        g_autoptr(GError) error = nullptr;
        g_autoptr(JSCValue) value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (!value) {
          (*running)->result = PageValue{{"jsError", error->message}};
          return;
        }
        // A value with no JSON form, such as undefined, gives null here and becomes a JSON null.
        g_autofree char* json = jsc_value_to_json(value, 0);
        (*running)->result = json ? PageValue::parse(json) : PageValue();
      },
      new std::shared_ptr<Script>(script));
  return script;
}

PageValue WebViewWindow::run(const std::string& body) {
  auto script = start(body);
  // A time-out does not stop the script; its late result goes to a Script nobody reads.
  if (!waitUntil([&] { return script->result.has_value(); })) return PageValue{{"jsError", "timed out"}};
  return *script->result;
}

}  // namespace lumbra::test
