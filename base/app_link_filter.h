// Which texts from outside (the command line, a second start, D-Bus Open) are
// taken for an application link: an absolute URI of the build's URL scheme,
// and nothing else. The program checks every link it is handed, and the
// library checks again what reaches it over the channel.
//
// A link may carry what only its user should see (a sign-in code), so what is
// logged about it is its scheme and host, never the whole text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lumbra {

class AppLinkFilter {
 public:
  // Longer texts are refused: no link of the platform comes near this.
  static constexpr std::size_t kMaximumLength = 8192;

  // `scheme` in lower case (the build setting is).
  explicit AppLinkFilter(std::string scheme) : m_scheme(std::move(scheme)) {}

  const std::string& scheme() const { return m_scheme; }

  // Why `text` is no link of ours, as a short phrase for the log; nothing
  // when it is one.
  std::optional<std::string> refusal(std::string_view text) const;
  // "scheme://host" of an accepted link, for the log; the host as the link
  // writes it, percent-encoding kept.
  static std::string describe(std::string_view link);

 private:
  std::string m_scheme;
};

}  // namespace lumbra
