#include "app/web/intent_url.h"

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/device/url_launcher.h"
#include "app/web/navigation_policy.h"
#include "support/log_lines.h"
#include "toolkit/async/run.h"

using namespace lumbra;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Opens everything except the schemes it is told nothing handles; a scheme
// listed as broken throws instead.
class FakeLauncher : public UrlLauncher {
 public:
  std::set<std::string> unhandled;
  std::set<std::string> broken;
  std::vector<std::string> opened;  // every URL it was asked to open

  // The address is noted before anything can fail, so opened also holds refused and broken
  // attempts. It is taken by value because a coroutine can outlive the caller's string. Scheme
  // names in the two sets must be lower case, as urlScheme returns them.
  async::Task<bool> openExternally(std::string url) override {
    opened.push_back(url);
    const std::string scheme = urlScheme(url);
    if (broken.count(scheme)) throw std::runtime_error("launcher broke on " + url);
    co_return !unhandled.count(scheme);
  }
};

// Waits until the task is done, so the borrowed launcher stays alive throughout and its list is
// complete on return.
void open(const std::string& url, FakeLauncher& launcher) { async::runUntilDone(openIntentUrl(url, launcher)); }

TEST(IntentUrl, WhatIsOpened) {
  const struct {
    const char* what;
    std::string url;
    std::set<std::string> unhandled;
    // Attempts in order, not only successes: with upi unhandled, the upi address still comes first
    // and the fallback or store page second.
    std::vector<std::string> opened;
  } cases[] = {
      {"the app's own scheme when something handles it",
       "intent://pay?pa=merchant@bank&am=10#Intent;scheme=upi;package=in.bank;end",
       {},
       {"upi://pay?pa=merchant@bank&am=10"}},
      {"not installed: the browser fallback, percent-decoded",
       "intent://pay?x=1#Intent;scheme=upi;S.browser_fallback_url=https%3A%2F%2Fbank.example%2Fpay%3Fx%3D1%26y%3D2;end",
       {"upi"},
       {"upi://pay?x=1", "https://bank.example/pay?x=1&y=2"}},
      {"not installed and no fallback: the store page",
       "intent://scan#Intent;scheme=upi;package=in.bank.app;end",
       {"upi"},
       {"upi://scan", "market://details?id=in.bank.app"}},
      {"fallback only",
       "intent://x#Intent;S.browser_fallback_url=https%3A%2F%2Fhelp.example%2F;end",
       {},
       {"https://help.example/"}},
      {"the fallback wins over the store",
       "intent://x#Intent;package=a.b;S.browser_fallback_url=https://f.example;end",
       {},
       {"https://f.example"}},
      {"nothing at all", "intent://x#Intent;action=VIEW;end", {}, {}},
      {"no #Intent; part", "intent://host/path", {}, {}},
      {"pieces without a key are skipped", "intent://x#Intent;=y;scheme=;end", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    lumbra::testing::LogCapture log;
    FakeLauncher launcher;
    launcher.unhandled = c.unhandled;
    open(c.url, launcher);
    EXPECT_EQ(launcher.opened, c.opened);
    // Having nothing to open is not a failure, so even the cases with an empty list must stay
    // silent.
    EXPECT_THAT(log.lines(), IsEmpty());
  }
}

TEST(IntentUrl, FailuresEndInOneWarning) {
  const struct {
    const char* what;
    std::string url;
    // An unhandled scheme makes the launcher answer false, a broken one makes it throw. Both lead
    // to the same kind of warning, but the text after "failed:" differs.
    std::set<std::string> unhandled, broken;
    std::string warning;
  } cases[] = {
      {"too short for intent://",
       "intent:x",
       {},
       {},
       "PaymentWebView [WRN] intent:// parse/launch failed: Malformed intent URL: intent:x"},
      {"fallback that opens nothing",
       "intent://x#Intent;S.browser_fallback_url=https%3A%2F%2Ff.example;end",
       {"https"},
       {},
       "PaymentWebView [WRN] intent:// parse/launch failed: No application opened https://f.example"},
      {"store link that opens nothing",
       "intent://x#Intent;package=p.q;end",
       {"market"},
       {},
       "PaymentWebView [WRN] intent:// parse/launch failed: No application opened market://details?id=p.q"},
      {"broken percent-encoding",
       "intent://x#Intent;S.browser_fallback_url=https%3A%2F%zz;end",
       {},
       {},
       "PaymentWebView [WRN] intent:// parse/launch failed: Invalid percent-encoding in browser fallback URL: "
       "https%3A%2F%zz"},
      {"a launcher failure in the fallback",
       "intent://x#Intent;S.browser_fallback_url=https://f.example;end",
       {},
       {"https"},
       "PaymentWebView [WRN] intent:// parse/launch failed: launcher broke on https://f.example"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    lumbra::testing::LogCapture log;
    FakeLauncher launcher;
    launcher.unhandled = c.unhandled;
    launcher.broken = c.broken;
    open(c.url, launcher);
    // Asks for exactly one line, so a failure that is logged twice or swallowed breaks the test.
    EXPECT_THAT(log.lines(), ElementsAre(c.warning));
  }
}

TEST(IntentUrl, ALauncherFailureOnTheSchemeFallsThrough) {
  lumbra::testing::LogCapture log;
  FakeLauncher launcher;
  launcher.broken = {"upi"};
  open("intent://p#Intent;scheme=upi;package=in.bank;end", launcher);
  EXPECT_THAT(launcher.opened, ElementsAre("upi://p", "market://details?id=in.bank"));
  EXPECT_THAT(log.lines(), IsEmpty());
}

TEST(IntentUrl, Parts) {
  // A parameter is split at its first equals sign only, so S.k=v=w gives the key S.k and the value
  // v=w. The closing "end" has no equals sign and adds no entry.
  IntentUrl intent = parseIntentUrl("intent://a/b?c=d#Intent;scheme=x;S.k=v=w;end");
  EXPECT_EQ(intent.rest, "a/b?c=d");
  EXPECT_EQ(intent.params, (std::map<std::string, std::string>{{"scheme", "x"}, {"S.k", "v=w"}}));
  // Without the two slashes the address is malformed and the parser throws. openIntentUrl turns
  // that into a warning, as the case "intent:x" above shows.
  EXPECT_THROW(parseIntentUrl("intent:#Intent;end"), std::invalid_argument);
}

}  // namespace
