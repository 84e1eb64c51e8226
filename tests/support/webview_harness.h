// For gui tests of web views: a real window with a WebKitWebView, pages
// served from 127.0.0.1, and waits that end on real page events.
//
//   PageServer server;                      // two ports = two origins
//   server.setPage("/", "<p>hi</p>");
//   WebViewWindow window;                   // WebContext::setUp() must have run
//   window.load(server.url(0, "/"));
//   PageValue v = window.run("return 1 + 1;");   // body of an async function
#pragma once

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumbra::test {

// Iterates the default main context until `done` holds or `timeout` passes;
// gives `done()` at the end.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::milliseconds(15000));

// What scripts give back. JavaScriptCore's JSON does not keep the page's key
// order, so results compare as unordered objects.
using PageValue = nlohmann::json;

// The same small pages, by path, on two ports of 127.0.0.1 (plain HTTP).
class PageServer {
 public:
  PageServer();
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  // "http://127.0.0.1:PORT" + path, for origin 0 or 1.
  std::string url(int origin, const std::string& path) const;
  void setPage(const std::string& path, std::string html);

 private:
  static void onRequest(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer self);

  SoupServer* m_server;
  std::vector<int> m_ports;
  std::map<std::string, std::string> m_pages;
};

class WebViewWindow {
 public:
  WebViewWindow();
  ~WebViewWindow();
  WebViewWindow(const WebViewWindow&) = delete;
  WebViewWindow& operator=(const WebViewWindow&) = delete;

  WebKitWebView* view() const { return m_view; }
  // Destroys the window and with it the view (view() is null afterwards).
  void destroy();

  // Loads `uri` and waits for the load to finish; false on time-out.
  bool load(const std::string& uri);

  // Starts the body of an async function in the main frame; the result
  // appears once it settles: its value, or {"jsError": text} when it throws.
  struct Script {
    std::optional<PageValue> result;
  };
  std::shared_ptr<Script> start(const std::string& body);
  // start() and wait for the result.
  PageValue run(const std::string& body);

 private:
  GtkWindow* m_window;
  WebKitWebView* m_view;
};

}  // namespace lumbra::test
