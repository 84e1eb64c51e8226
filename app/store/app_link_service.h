// The last application link (deep link) and when it arrived. The desktop has
// no source of links for this shell yet: the start-up completes at once and
// the link stays absent, but the service keeps the shape the page relies on.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "toolkit/async/completer.h"
#include "toolkit/async/task.h"

namespace lumbra {

class AppLinkService {
 public:
  // Begun by the start-up; completes at once here.
  void start();
  async::Task<void> started();

  const std::optional<std::string>& url() const { return m_url; }
  const std::optional<std::string>& receivedAt() const { return m_receivedAt; }
  void clear();

  // A link arriving from the platform; forwarded to the listener.
  void receive(std::string url);
  void setListener(std::function<void(const std::string&)> listener) { m_listener = std::move(listener); }

 private:
  async::Completer<void> m_started;
  std::optional<std::string> m_url;
  std::optional<std::string> m_receivedAt;
  std::function<void(const std::string&)> m_listener;
};

}  // namespace lumbra
