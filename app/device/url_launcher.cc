#include "app/device/url_launcher.h"

#include <stdexcept>

#include "app/platform/native/native_call.h"
#include "app/platform/native/native_channels.h"
#include "protocol/channel_names.h"

namespace lumbra {

namespace {

// The same launcher LAUNCH_URL uses: the runner's URL-launcher plugin, in the
// "externalApplication" mode. A failure of the call is thrown for the caller
// to log.
class PlatformUrlLauncher : public UrlLauncher {
 public:
  async::Task<bool> openExternally(std::string url) override {
    namespace names = channels::names::url_launcher;
    channels::ChannelMap arguments;
    arguments.set("url", url);
    arguments.set("mode", "externalApplication");
    channels::ChannelValue opened =
        co_await callNativeOrThrow(std::string(names::kChannel), std::string(names::kLaunch), std::move(arguments));
    const bool* ok = opened.ifBool();
    if (!ok) throw std::runtime_error(unexpectedAnswerMessage(names::kChannel, names::kLaunch, opened));
    co_return *ok;
  }
};

}  // namespace

UrlLauncher& UrlLauncher::system() {
  static PlatformUrlLauncher launcher;
  return launcher;
}

}  // namespace lumbra
