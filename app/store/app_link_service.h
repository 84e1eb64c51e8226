// The last application link (deep link) and when it arrived, and the one
// listener, the shell's, that passes each new link on to the page.
//
// Links come from a source handed in at start (the program's link channels,
// wired by the composition root). The source listens first and then hands
// over the link that came before it listened, so that no link falls between
// the two; only then does the start-up complete, and GET_APP_LINK, which
// waits for it, sees the link the program was started with.
//
// The program only passes on links of the build's scheme; every text is
// checked here again all the same, and anything else is logged and dropped.
// A link may carry a sign-in code, so the log names its scheme and host only.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/app_link_filter.h"
#include "toolkit/async/completer.h"
#include "toolkit/async/task.h"

namespace lumbra {

class AppLinkService {
 public:
  using LinkHandler = std::function<void(std::string url)>;
  // Installs `onLink` for every link from now on, then gives the link that
  // arrived before, if any.
  using LinkSource = std::function<async::Task<std::optional<std::string>>(LinkHandler onLink)>;

  enum class Verdict { Accepted, Refused };

  // `scheme`: the build's URL scheme, in lower case.
  explicit AppLinkService(std::string scheme);
  // The source's handler points here: the service outlives its source's
  // listening (the process-wide one lives until the process ends).
  AppLinkService(const AppLinkService&) = delete;
  AppLinkService& operator=(const AppLinkService&) = delete;

  // Begun by the start-up, not awaited; once only. Without a source the
  // start-up completes at once.
  void start(LinkSource source = {});
  async::Task<void> started();

  const std::optional<std::string>& url() const { return m_url; }
  const std::optional<std::string>& receivedAt() const { return m_receivedAt; }
  void clear();

  // A link from the platform: kept as the last link and forwarded to the
  // listener; a text that is no link of the scheme changes nothing.
  Verdict receive(std::string url);
  void setListener(std::function<void(const std::string&)> listener) { m_listener = std::move(listener); }

 private:
  async::Task<void> listen(LinkSource source);

  AppLinkFilter m_filter;
  bool m_starting = false;
  async::Completer<void> m_started;
  // Links accepted so far; tells whether one came while the source was asked
  // for the earlier one.
  int m_accepted = 0;
  std::optional<std::string> m_url;
  std::optional<std::string> m_receivedAt;
  std::function<void(const std::string&)> m_listener;
};

}  // namespace lumbra
