// In-app review plugin: in_app_review_channel. The desktop has no store review
// prompt, so it reports itself unavailable.
#pragma once

#include "runner/plugin_registry.h"

namespace lumbra::runner {

class InAppReviewPlugin : public ChannelPlugin {
 public:
  explicit InAppReviewPlugin(channels::BinaryMessenger& messenger);

 private:
  void handle(const channels::MethodCall& call, const channels::MethodResponder& responder) override;
};

}  // namespace lumbra::runner
