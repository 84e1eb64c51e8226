// intent:// links that payment pages hand to the shell, through the parser
// and the opening rules, with a launcher that records what it is asked to
// open. Input: one byte saying how the launcher answers its first and second
// call (opened, nothing opened, or a throw), then the URL, which like every
// URL WebKit reports holds no NUL byte.
//
// Checked: parsing refuses only with std::invalid_argument; opening never
// throws and asks the launcher at most twice (the app's own scheme, then one
// fallback); the app's scheme comes first when the link names one, and once
// it opened nothing else is tried; nothing launched holds a NUL byte.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/device/url_launcher.h"
#include "app/web/intent_url.h"
#include "toolkit/async/run.h"

namespace {

using namespace lumbra;

enum class Answer { Opened, NothingOpened, Throws };

class RecordingLauncher : public UrlLauncher {
 public:
  explicit RecordingLauncher(std::uint8_t script) : m_script(script) {}

  async::Task<bool> openExternally(std::string url) override {
    const auto answer = static_cast<Answer>(((m_script >> (2 * m_launched.size())) & 3) % 3);
    m_launched.push_back(std::move(url));
    if (answer == Answer::Throws) throw std::runtime_error("no handler");
    co_return answer == Answer::Opened;
  }

  const std::vector<std::string>& launched() const { return m_launched; }
  bool firstOpened() const { return (m_script & 3) == 0; }

 private:
  std::uint8_t m_script;
  std::vector<std::string> m_launched;
};

[[noreturn]] void fail(const char* what, const std::string& url) {
  std::fprintf(stderr, "\n%s (url \"%s\")\n", what, url.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string url(reinterpret_cast<const char*>(data + 1), size - 1);
  if (url.find('\0') != std::string::npos) return 0;

  std::optional<IntentUrl> intent;
  try {
    intent = parseIntentUrl(url);
  } catch (const std::invalid_argument&) {
  }

  RecordingLauncher launcher(data[0]);
  async::runUntilDone(openIntentUrl(url, launcher));
  const auto& launched = launcher.launched();

  if (!intent && !launched.empty()) fail("a link that does not parse was opened", url);
  if (launched.size() > 2) fail("more than two launches for one link", url);
  for (const auto& target : launched)
    if (target.empty() || target.find('\0') != std::string::npos) fail("an empty or cut launch target", url);
  if (intent && !launched.empty()) {
    auto scheme = intent->params.find("scheme");
    const bool named = scheme != intent->params.end() && !scheme->second.empty();
    if (named && launched[0] != scheme->second + "://" + intent->rest) fail("the app's own scheme came second", url);
    if (named && launcher.firstOpened() && launched.size() != 1) fail("a fallback after the app opened", url);
  }
  return 0;
}
