// The dispatcher of the AppBridge handler: one per shell web view. It checks
// who is calling, parses the request, routes it through the action table and
// produces the answer; lifecycle messages (READY, NAVIGATE, CLOSE, ERROR) go
// to the page's callbacks. It also pushes events into the page.
//
// The calling frame's URI and security origin come from the web view layer
// (what WebKit reports for the frame), never from anything the page sends.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/bridge/bridge_page.h"
#include "base/json.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/task.h"

namespace lumbra {

class ActionTable;
class AppDio;

// Limits on what crosses from the page.
inline constexpr std::size_t kMaxBridgeMessageBytes = 16 * 1024 * 1024;
inline constexpr int kMaxBridgeMessageDepth = 64;

// Who calls, as WebKit knows the calling frame.
struct BridgeCaller {
  std::string frameUri;
  // The security origin of the frame's document ("null" when opaque).
  std::string securityOrigin;

  // A document at `uri` whose origin is that of its URI, as for a top-level
  // page; for callers without a web process (tests, benchmarks).
  static BridgeCaller documentAt(std::string uri);
};

class BridgeHandler : public std::enable_shared_from_this<BridgeHandler> {
 public:
  // `actions` routes the requests (built by the composition root).
  static std::shared_ptr<BridgeHandler> create(std::weak_ptr<BridgePage> page, BridgeCallbacks callbacks,
                                               std::shared_ptr<const ActionTable> actions);
  ~BridgeHandler();

  // `args` is the handler's argument list (a JSON array). The result answers
  // the page's promise (null for "nothing"); a throw rejects it.
  async::Task<Json> dispatch(Json args, BridgeCaller caller);

  // Pushes an event object into the page; failures are ignored.
  void sendToPage(const Json& event);
  // The script that delivers `event` to window.SdkReceiveMessage or, when the
  // page defines none, posts it to the page's own window.
  static std::string eventScript(const Json& event);

  // The bridge's own HTTP client (30 s connect, 60 s receive).
  AppDio& client();
  std::shared_ptr<BridgePage> page() const { return m_page.lock(); }

 private:
  BridgeHandler(std::weak_ptr<BridgePage> page, BridgeCallbacks callbacks, std::shared_ptr<const ActionTable> actions);
  bool isOwnOrigin(const BridgeCaller& caller) const;
  void runLifecycle(const Json& raw);

  std::weak_ptr<BridgePage> m_page;
  BridgeCallbacks m_callbacks;
  std::shared_ptr<const ActionTable> m_actions;
  std::unique_ptr<AppDio> m_client;
  // The origin of the last caller: a page calls from the same document again
  // and again, and parsing its two URIs on every call is a share of a READ.
  struct CallerOrigin {
    std::string frameUri, securityOrigin;
    std::optional<std::string> origin;
  };
  mutable std::optional<CallerOrigin> m_lastCaller;
};

// Parses page-supplied JSON text within the message limits; throws BridgeParseError.
Json parseBridgeJson(const std::string& text);
// Throws BridgeParseError when `value` nests deeper than the limit.
void checkBridgeDepth(const Json& value);

}  // namespace lumbra
