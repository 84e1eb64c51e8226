/*
 * Drives the loading overlay's model and its easing curves with a fake clock, checking sampled
 * numbers rather than anything drawn. The curve tests pin the pure functions of time and exit
 * progress. The fixture tests then build a model, move time with advance(), which fires due timers
 * in order, and compare the snapshot that sample() gives. The fake clock has to be installed
 * before a model is built, so that the model's timers land on it. Counters fed by the model's two
 * callbacks show when it finished and how often it announced a change. The last test covers the
 * splash service and uses no fake clock.
 */
#include "app/ui/loading_overlay_model.h"

#include <memory>

#include <gtest/gtest.h>

#include "app/store/splash_config.h"
#include "app/ui/cubic_bezier.h"
#include "support/test_services.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/run.h"

using namespace lumbra;
using namespace std::chrono_literals;
using async::ScopedFakeClock;

namespace {

// Reference values from an independent high-precision bisection of the curves.
struct CurvePoint {
  const char* name;
  const CubicBezier* curve;
  double x;
  double y;
};

TEST(CubicBezier, MatchesReferenceValuesAndEnds) {
  const CurvePoint points[] = {
      {"ease", &CubicBezier::ease, 0.25, 0.40851059135539586},
      {"ease", &CubicBezier::ease, 0.5, 0.802403387584857},
      {"easeOutCubic", &CubicBezier::easeOutCubic, 0.1, 0.27568687220568777},
      {"easeOutCubic", &CubicBezier::easeOutCubic, 0.5, 0.8750941162570911},
      {"easeOutCubic", &CubicBezier::easeOutCubic, 0.9, 0.9966265375686609},
      {"easeInOut", &CubicBezier::easeInOut, 0.1, 0.019722453548311196},
      {"easeInOut", &CubicBezier::easeInOut, 0.5, 0.5},
      {"easeInOut", &CubicBezier::easeInOut, 0.75, 0.8708380689526802},
  };
  for (const auto& p : points) EXPECT_NEAR((*p.curve)(p.x), p.y, 1e-7) << p.name << " at " << p.x;
  // The ends are compared exactly, not within a tolerance: inputs below 0 or above 1 clamp to 0
  // and 1, so an animation sampled late rests precisely on its final value.
  for (const auto* curve : {&CubicBezier::ease, &CubicBezier::easeOutCubic, &CubicBezier::easeInOut}) {
    EXPECT_EQ((*curve)(0), 0);
    EXPECT_EQ((*curve)(1), 1);
    EXPECT_EQ((*curve)(-0.5), 0);
    EXPECT_EQ((*curve)(1.5), 1);
    double last = 0;
    for (int i = 1; i <= 1000; ++i) {
      const double y = (*curve)(i / 1000.0);
      EXPECT_GE(y, last) << "not monotonic at " << i;
      last = y;
    }
  }
  // A curve with steep ends, where Newton's method alone struggles.
  const CubicBezier steep(0.9, 0.0, 0.1, 1.0);
  // The control points mirror each other about the centre, so the curve passes through one half at
  // x = 0.5; near x = 0.05 it is still almost flat.
  EXPECT_NEAR(steep(0.5), 0.5, 1e-7);
  EXPECT_LT(steep(0.05), 0.01);
}

TEST(LoadingOverlayCurves, ValuesAtNamedPoints) {
  EXPECT_DOUBLE_EQ(LoadingOverlayModel::barAt(0s), 0.0);
  // The values follow 1 - exp(-3t / 25 s): 1 - exp(-1.5) at 12.5 s and 1 - exp(-3) at 25 s. After
  // that the bar holds, so waiting alone never fills it.
  EXPECT_NEAR(LoadingOverlayModel::barAt(12500ms), 0.7768698398515702, 1e-9);
  EXPECT_NEAR(LoadingOverlayModel::barAt(25s), 0.950212931632136, 1e-9);
  EXPECT_NEAR(LoadingOverlayModel::barAt(90s), 0.950212931632136, 1e-9);

  EXPECT_DOUBLE_EQ(LoadingOverlayModel::exitBar(0.4, 0.0), 0.4);
  EXPECT_DOUBLE_EQ(LoadingOverlayModel::exitBar(0.4, 0.55), 1.0);
  EXPECT_DOUBLE_EQ(LoadingOverlayModel::exitBar(0.0, 0.8), 1.0);
  // The second argument is exit progress e. The bar covers its remaining distance by e = 0.55, so
  // 0.275 is half way through that stretch and easeOutCubic(0.5) scales the missing 0.8.
  EXPECT_NEAR(LoadingOverlayModel::exitBar(0.2, 0.275), 0.2 + 0.8 * 0.8750941162570911, 1e-7);

  EXPECT_DOUBLE_EQ(LoadingOverlayModel::cardAngleAt(0), 0);
  EXPECT_DOUBLE_EQ(LoadingOverlayModel::cardAngleAt(0.55), 180);
  EXPECT_DOUBLE_EQ(LoadingOverlayModel::cardAngleAt(0.9), 180);
  // easeOutCubic reaches one half at x = 0.196190616..., so 90 degrees at e = 0.107904839...
  EXPECT_LT(LoadingOverlayModel::cardAngleAt(0.1079), 90);
  EXPECT_GT(LoadingOverlayModel::cardAngleAt(0.1080), 90);

  EXPECT_DOUBLE_EQ(LoadingOverlayModel::overlayOpacityAt(0.3), 1.0);
  EXPECT_DOUBLE_EQ(LoadingOverlayModel::overlayOpacityAt(0.6), 1.0);
  EXPECT_NEAR(LoadingOverlayModel::overlayOpacityAt(0.8), 0.5, 1e-9);
  // The fade runs from e = 0.6 to 1, so 0.7 is a quarter of the way. easeInOut is symmetric, which
  // makes its value at 0.25 equal to 1 - 0.8708380689526802.
  EXPECT_NEAR(LoadingOverlayModel::overlayOpacityAt(0.7), 1 - 0.1291619310473198, 1e-7);
  EXPECT_DOUBLE_EQ(LoadingOverlayModel::overlayOpacityAt(1.0), 0.0);
}

class OverlayModelTest : public ::testing::Test {
 protected:
  // Inputs are given as ready, then content allowed. The callbacks capture the fixture, so a model
  // must not outlive it; models held in a test body are destroyed before the fixture's members.
  std::unique_ptr<LoadingOverlayModel> make(LoadingOverlayModel::Inputs inputs = {}) {
    return std::make_unique<LoadingOverlayModel>(
        inputs, [this] { ++done; }, [this] { ++changes; });
  }
  ScopedFakeClock clock;
  int done = 0;
  int changes = 0;
};

TEST_F(OverlayModelTest, ReadyWithinOneSecondStillPlaysTheWholeExit) {
  auto model = make({false, true});
  clock->advance(800ms);
  // The exit has to start from the bar's value at this moment, otherwise the bar would jump when
  // READY arrives.
  const double barBefore = model->sample().bar;
  model->setReady(true);

  auto s = model->sample();
  EXPECT_EQ(s.phase, OverlayPhase::Exiting);
  EXPECT_DOUBLE_EQ(s.bar, barBefore);
  EXPECT_EQ(s.cardAngle, 0);
  EXPECT_FALSE(s.showingBack);
  EXPECT_EQ(s.overlayOpacity, 1);
  EXPECT_EQ(s.contentOpacity, 1);

  // With a 1.1 s exit, the card passes 90 degrees at about 0.1079 * 1100 = 118.7 ms, so 118 ms and
  // 120 ms fall on either side of it.
  clock->advance(118ms);  // just before the card turns edge-on
  EXPECT_FALSE(model->sample().showingBack);
  clock->advance(2ms);
  EXPECT_TRUE(model->sample().showingBack);

  clock->advance(605ms - 120ms);  // e = 0.55: bar full, card turned
  s = model->sample();
  EXPECT_DOUBLE_EQ(s.bar, 1.0);
  EXPECT_DOUBLE_EQ(s.cardAngle, 180);
  EXPECT_EQ(s.overlayOpacity, 1);

  clock->advance(660ms - 605ms);  // e = 0.6: the fade-out starts
  EXPECT_DOUBLE_EQ(model->sample().overlayOpacity, 1.0);
  clock->advance(880ms - 660ms);  // e = 0.8: half way
  EXPECT_NEAR(model->sample().overlayOpacity, 0.5, 1e-6);

  clock->advance(1099ms - 880ms);
  EXPECT_EQ(done, 0);
  EXPECT_GT(model->sample().overlayOpacity, 0);
  clock->advance(1ms);  // exactly 1.1 s after READY
  EXPECT_EQ(done, 1);
  s = model->sample();
  EXPECT_EQ(s.phase, OverlayPhase::Done);
  EXPECT_EQ(s.overlayOpacity, 0);
  EXPECT_FALSE(model->animating());

  // A long further wait shows that the completion callback is not repeated.
  clock->advance(60s);
  EXPECT_EQ(done, 1);
}

TEST_F(OverlayModelTest, ExitCancelsTimersAndFreezesTheRestingState) {
  auto model = make({false, true});
  EXPECT_EQ(clock->pendingTimers(), 3u);  // rotation, slow, minimum
  clock->advance(12500ms);
  auto before = model->sample();
  ASSERT_TRUE(before.slow);
  model->setReady(true);
  EXPECT_EQ(clock->pendingTimers(), 1u);  // only the exit clock's end
  // Sampled at the instant the exit begins, the bar still equals barAt(12.5 s); the exit adds to
  // that value from here on.
  EXPECT_NEAR(model->sample().bar, 0.7768698398515702, 1e-9);

  clock->advance(1s);
  auto during = model->sample();
  EXPECT_EQ(during.messageIndex, before.messageIndex);
  EXPECT_TRUE(during.slow);
  EXPECT_DOUBLE_EQ(during.bar, 1.0);

  clock->advance(100ms);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(clock->pendingTimers(), 0u);
  // A late change of the inputs starts nothing again.
  model->setReady(false);
  model->setReady(true);
  EXPECT_EQ(clock->pendingTimers(), 0u);
  EXPECT_EQ(done, 1);
}

TEST_F(OverlayModelTest, SlowAfterTenSecondsAndMessagesRotateEveryThree) {
  auto model = make();
  struct Step {
    std::chrono::milliseconds at;
    int message;
    bool slow;
  };
  const Step steps[] = {{0ms, 0, false},    {2999ms, 0, false}, {3000ms, 1, false}, {6000ms, 2, false},
                        {9000ms, 3, false}, {9999ms, 3, false}, {10000ms, 3, true}, {11999ms, 3, true},
                        {12000ms, 0, true}, {15000ms, 1, true}};
  // Steps hold absolute times while advance() takes a difference, so the previous time is kept.
  // Four messages of three seconds each wrap at 12 s, hence index 0 there and 1 at 15 s.
  std::chrono::milliseconds now = 0ms;
  for (const auto& step : steps) {
    clock->advance(step.at - now);
    now = step.at;
    auto s = model->sample();
    EXPECT_EQ(s.messageIndex, step.message) << "at " << step.at.count() << " ms";
    EXPECT_EQ(s.slow, step.slow) << "at " << step.at.count() << " ms";
  }
  EXPECT_EQ(LoadingOverlayModel::kMessages[0], "Preparing things…");
  EXPECT_EQ(LoadingOverlayModel::kMessages[3], "Almost there…");
}

TEST_F(OverlayModelTest, MessageChangeCrossFadesOverFadeDuration) {
  auto model = make({false, true});
  EXPECT_EQ(model->sample().messageAlpha, 1);  // nothing to fade from at first
  // The fourth rotation falls due at exactly 12 s, so the sample catches the cross-fade at its
  // very start, going from message 3 back to 0.
  clock->advance(12s);
  auto s = model->sample();
  EXPECT_EQ(s.messageIndex, 0);
  EXPECT_EQ(s.previousMessageIndex, 3);
  EXPECT_EQ(s.messageAlpha, 0);
  // Half of the 350 ms fade, so the alpha is ease(0.5), about 0.802, and not one half.
  clock->advance(175ms);
  EXPECT_NEAR(model->sample().messageAlpha, 0.802403387584857, 1e-6);
  EXPECT_TRUE(model->animating());
  clock->advance(175ms);
  EXPECT_EQ(model->sample().messageAlpha, 1);
}

TEST_F(OverlayModelTest, ContentFadesInOnceAllowedOrAfterTheMinimumTime) {
  struct Case {
    const char* name;
    std::chrono::milliseconds allowAt;  // negative: never
    std::chrono::milliseconds fadeStart;
  };
  const Case cases[] = {{"allowed after one second", 1000ms, 1000ms}, {"never allowed", -1ms, 2500ms}};
  for (const auto& c : cases) {
    // This clock takes the place of the fixture's, and its destructor installs the real clock
    // rather than the fixture's again. The model is declared after it, so it is destroyed first,
    // while its clock still exists.
    ScopedFakeClock local;
    LoadingOverlayModel model({}, {});
    EXPECT_EQ(model.phase(), OverlayPhase::Waiting) << c.name;
    if (c.allowAt >= 0ms) {
      local->advance(c.allowAt);
      model.setContentAllowed(true);
      local->advance(c.fadeStart - c.allowAt);
    } else {
      // Stops 1 ms short of the 2.5 s minimum to show that content is still hidden, then steps
      // onto the limit, where the phase becomes Loading and the fade starts from 0.
      local->advance(c.fadeStart - 1ms);
      EXPECT_EQ(model.sample().contentOpacity, 0) << c.name;
      local->advance(1ms);
    }
    EXPECT_EQ(model.phase(), OverlayPhase::Loading) << c.name;
    EXPECT_EQ(model.sample().contentOpacity, 0) << c.name;
    local->advance(175ms);
    EXPECT_NEAR(model.sample().contentOpacity, 0.802403387584857, 1e-6) << c.name;
    local->advance(175ms);
    EXPECT_EQ(model.sample().contentOpacity, 1) << c.name;
  }
}

TEST_F(OverlayModelTest, EarlyExitWithoutContentKeepsContentHidden) {
  auto model = make();
  clock->advance(500ms);
  model->setReady(true);
  // Runs past both the end of the exit at 1.6 s and the 2.5 s minimum, so neither may bring the
  // content in afterwards.
  clock->advance(2500ms);
  EXPECT_EQ(model->sample().contentOpacity, 0);
  // Allowed mid-exit: the exit decides on minimumShown alone, set when it began.
  auto other = make();
  clock->advance(500ms);
  other->setReady(true);
  other->setContentAllowed(true);
  clock->advance(400ms);
  EXPECT_EQ(other->sample().contentOpacity, 0);
}

TEST_F(OverlayModelTest, ReadyAtCreationExitsFromAnEmptyBar) {
  auto model = make({true, true});
  auto s = model->sample();
  EXPECT_EQ(s.phase, OverlayPhase::Exiting);
  // No loading time has passed, so the exit starts from barAt(0), which is 0, and still takes its
  // full 1.1 s.
  EXPECT_EQ(s.bar, 0);
  clock->advance(1100ms);
  EXPECT_EQ(done, 1);
}

TEST_F(OverlayModelTest, RelaunchStartsFreshFromFirstMessageAndEmptyBar) {
  auto first = make({false, true});
  clock->advance(13s);
  EXPECT_EQ(first->sample().messageIndex, 0);
  EXPECT_TRUE(first->sample().slow);
  first->setReady(true);
  clock->advance(1100ms);
  first.reset();

  auto fresh = make({false, true});
  auto s = fresh->sample();
  EXPECT_EQ(s.messageIndex, 0);
  // Index 0 alone would not tell a fresh model from the old one, which had also wrapped to 0 at 12
  // s. The full alpha, empty bar and cleared slow flag do.
  EXPECT_EQ(s.messageAlpha, 1);
  EXPECT_EQ(s.bar, 0);
  EXPECT_FALSE(s.slow);
  EXPECT_EQ(s.phase, OverlayPhase::Loading);
  EXPECT_EQ(s.cardAngle, 0);
  EXPECT_EQ(s.overlayOpacity, 1);
}

TEST_F(OverlayModelTest, RemovalBeforeExitLeavesNoCallback) {
  auto model = make();
  clock->advance(5s);
  model->setReady(true);
  clock->advance(300ms);
  // Counted after setReady(), which itself announces a change, so that only calls made after the
  // removal could alter the number.
  const int changesBefore = changes;
  model.reset();
  EXPECT_EQ(clock->pendingTimers(), 0u);
  clock->advance(60s);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(changes, changesBefore);
}

TEST_F(OverlayModelTest, OwnerMayDestroyTheModelFromOnDone) {
  std::unique_ptr<LoadingOverlayModel> model;
  int calls = 0;
  // The lambda resets the very pointer that owns the model, so the model is destroyed while its
  // own completion callback is running. Code that follows that call in the model must not touch
  // its members.
  model = std::make_unique<LoadingOverlayModel>(LoadingOverlayModel::Inputs{true, true}, [&] {
    ++calls;
    model.reset();
  });
  clock->advance(2s);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(model, nullptr);
}

TEST_F(OverlayModelTest, ChangesAreAnnouncedForEveryTimerStep) {
  auto model = make();
  clock->advance(10s);  // minimum shown, three message changes, slow
  // The minimum time at 2.5 s, messages at 3, 6 and 9 s and the slow flag at 10 s make exactly
  // five, so construction itself announces nothing.
  EXPECT_EQ(changes, 5);
  model->setReady(true);
  EXPECT_GE(changes, 6);
}

TEST(SplashConfig, StartSetsReadyBeforeItIsAwaited) {
  auto& splash = lumbra::testing::services().splash;
  EXPECT_FALSE(splash.config().get().has_value());
  bool heard = false;
  auto id = splash.ready().listen([&](bool v) { heard = v; });
  // The checks on ready come before the task is run to its end: the flag must be set, and
  // listeners told, by the time start() returns.
  auto task = splash.start();
  EXPECT_TRUE(splash.ready().get());
  EXPECT_TRUE(heard);
  async::runUntilDone(std::move(task));
  // The listener refers to a local variable while the service is shared, so it has to be removed
  // before the test returns.
  splash.ready().unlisten(id);
  EXPECT_FALSE(splash.config().get().has_value());
}

}  // namespace
