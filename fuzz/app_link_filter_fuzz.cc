// Texts offered as application links (the command line, a second start,
// D-Bus Open, the link channel) through the filter of the build's scheme.
//
// Checked: an accepted link is non-empty UTF-8 within the length limit, of
// the build's scheme, with no blank or control code; what the log is given
// for it (describe) is its scheme and host only, never a user name or
// password, its path, query or fragment, and the host in printable ASCII as
// the link encodes it.
#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/app_link_filter.h"
#include "lumbra/build_settings.h"

namespace {

using namespace lumbra;

[[noreturn]] void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "\n%s (%zu bytes)\n", what, text.size());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const AppLinkFilter filter{std::string(build::kUrlScheme)};
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (filter.refusal(text)) return 0;

  if (text.empty() || text.size() > AppLinkFilter::kMaximumLength) fail("an empty or overlong link passed", text);
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) fail("a link that is no UTF-8", text);
  for (unsigned char c : text)
    if (c <= 0x20 || c == 0x7f) fail("a link with a blank or a control code", text);
  const std::string scheme(build::kUrlScheme);
  if (text.size() <= scheme.size() || g_ascii_strncasecmp(text.data(), scheme.c_str(), scheme.size()) != 0 ||
      text[scheme.size()] != ':')
    fail("a link of another scheme passed", text);

  // "scheme:" or "scheme://host": no user name or password, path, query or fragment.
  const std::string shown = AppLinkFilter::describe(text);
  std::string_view rest(shown);
  if (rest.size() <= scheme.size() || g_ascii_strncasecmp(rest.data(), scheme.c_str(), scheme.size()) != 0 ||
      rest[scheme.size()] != ':')
    fail("the log is given another scheme", text);
  rest.remove_prefix(scheme.size() + 1);
  if (rest.starts_with("//")) rest.remove_prefix(2);
  if (rest.find_first_of("/?#@") != std::string_view::npos) fail("the log is given more than scheme and host", text);
  // The host as the link encodes it: nothing that could end or colour a line.
  for (unsigned char c : rest)
    if (c <= 0x20 || c >= 0x7f)
      fail("the log is given a host with a blank, a control code or a byte above ASCII", text);
  return 0;
}
