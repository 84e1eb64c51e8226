// A page for driving the bridge without a web view: records the scripts it is
// asked to run and reports a fixed content origin.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/bridge/bridge_page.h"

namespace lumbra::testing {

class FakeBridgePage : public BridgePage {
 public:
  explicit FakeBridgePage(std::optional<std::string> origin = "https://localhost:4443") : m_origin(std::move(origin)) {}
  void evaluateJavaScript(const std::string& script) override { scripts.push_back(script); }
  std::optional<std::string> contentOrigin() const override { return m_origin; }
  void setOrigin(std::optional<std::string> origin) { m_origin = std::move(origin); }

  std::vector<std::string> scripts;

 private:
  std::optional<std::string> m_origin;
};

}  // namespace lumbra::testing
