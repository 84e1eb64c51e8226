/*
 * Answers the review channel with fixed replies and keeps no state: not available, and an error
 * for a review request.
 */
#include "runner/in_app_review_plugin.h"

#include "protocol/channel_names.h"

namespace lumbra::runner {

namespace names = channels::names::review;

InAppReviewPlugin::InAppReviewPlugin(channels::BinaryMessenger& messenger)
    : ChannelPlugin(messenger, names::kChannel) {}

void InAppReviewPlugin::handle(const channels::MethodCall& call, const channels::MethodResponder& responder) {
  if (call.method == names::kIsAvailable) return responder.success(false);
  // An error, not an empty success, so a caller that skipped the availability query still learns
  // that no prompt appeared.
  if (call.method == names::kRequestReview) {
    return responder.error(std::string(names::kErrorUnavailable), "No store review prompt on this platform");
  }
  responder.notImplemented();
}

}  // namespace lumbra::runner
