/*
 * Turns elapsed time and two input flags into the values the overlay draws. The constructor starts
 * the timers; their callbacks record a state and the moment it changed, and sample() computes the
 * bar, the fades and the flip from those moments, so nothing is stepped frame by frame. Once ready
 * is seen, beginExit() freezes the loading state and starts a last timer, which ends in
 * finishExit() and onDone. There is no way back from the exit.
 */
#include "app/ui/loading_overlay_model.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/ui/cubic_bezier.h"

namespace lumbra {

namespace {
template <typename Elapsed>
double fraction(Elapsed elapsed, async::Duration total) {
  using Seconds = std::chrono::duration<double>;
  // Counted in seconds as double, so 175 ms of 350 ms gives 0.5 where whole units would give 0.
  // total must not be zero.
  return std::clamp(Seconds(elapsed).count() / Seconds(total).count(), 0.0, 1.0);
}
async::Duration since(async::Clock::SteadyTime from, async::Clock::SteadyTime to) {
  return std::chrono::duration_cast<async::Duration>(to - from);
}
async::Clock::SteadyTime now() { return async::clock().now(); }
}  // namespace

LoadingOverlayModel::LoadingOverlayModel(Inputs inputs, DoneCallback onDone, ChangeCallback onChange)
    : m_inputs(inputs), m_onDone(std::move(onDone)), m_onChange(std::move(onChange)), m_createdAt(now()) {
  // Timers belong to this object, so none of them can fire once it is gone;
  // each callback still checks the exit, which may have begun meanwhile.
  m_slowTimer.start(kSlowAfter, [this] { markSlow(); });
  m_rotationTimer.startPeriodic(kRotationPeriod, [this] { rotateMessage(); });
  m_minimumTimer.start(kMinimumShown, [this] { markMinimumShown(); });
  m_contentChangedAt = m_createdAt;
  m_contentTarget = contentVisible();
  // Content allowed from the start is shown without a fade: there is nothing to fade from.
  m_contentFrom = m_contentTarget ? 1.0 : 0.0;
  // With ready already true this begins the exit, so onChange can run before the constructor
  // returns.
  checkForExit();
}

void LoadingOverlayModel::setInputs(Inputs inputs) {
  if (inputs.ready == m_inputs.ready && inputs.contentAllowed == m_inputs.contentAllowed) return;
  m_inputs = inputs;
  updateContentVisibility();
  // m_exiting is never reset, so withdrawing ready later does not stop a running exit.
  checkForExit();
  notifyChange();
}

void LoadingOverlayModel::checkForExit() {
  if (!m_exiting && m_inputs.ready) beginExit();
}

void LoadingOverlayModel::beginExit() {
  m_rotationTimer.cancel();
  m_slowTimer.cancel();
  m_minimumTimer.cancel();
  const auto t = now();
  m_progressAtExit = barAt(since(m_createdAt, t));
  m_exiting = true;
  // Freezes visibility: while exiting, contentVisible() reads this flag alone, so a later
  // contentAllowed has no effect and content still hidden now stays hidden to the end.
  if (!m_minimumShown) m_minimumShown = m_inputs.contentAllowed;
  m_exitStartedAt = t;
  updateContentVisibility();
  m_exitTimer.start(kExitDuration, [this] { finishExit(); });
  notifyChange();
}

void LoadingOverlayModel::finishExit() {
  // Set before both callbacks, so that inside them phase() reports Done and sample() gives the
  // final frame.
  m_done = true;
  notifyChange();
  // Last: the owner usually destroys this model from inside onDone.
  if (m_onDone) m_onDone();
}

void LoadingOverlayModel::rotateMessage() {
  if (m_exiting) return;
  m_previousMessageIndex = m_messageIndex;
  m_messageIndex = (m_messageIndex + 1) % static_cast<int>(kMessages.size());
  m_messageChanged = true;
  m_messageChangedAt = now();
  notifyChange();
}

void LoadingOverlayModel::markSlow() {
  if (m_exiting) return;
  m_slow = true;
  notifyChange();
}

void LoadingOverlayModel::markMinimumShown() {
  m_minimumShown = true;
  updateContentVisibility();
  notifyChange();
}

bool LoadingOverlayModel::contentVisible() const {
  if (m_exiting) return m_minimumShown;
  return m_inputs.contentAllowed || m_minimumShown;
}

void LoadingOverlayModel::updateContentVisibility() {
  const bool visible = contentVisible();
  if (visible == m_contentTarget) return;
  const auto t = now();
  // Start from what is on screen, so a reversal mid-fade does not jump.
  m_contentFrom = sample().contentOpacity;
  // Only after sample(), which still needs the old target and start time. Content hidden again at
  // opacity 0.6 takes a full 350 ms from 0.6 to 0.
  m_contentTarget = visible;
  m_contentChangedAt = t;
}

void LoadingOverlayModel::notifyChange() const {
  if (m_onChange) m_onChange();
}

OverlayPhase LoadingOverlayModel::phase() const {
  // m_exiting stays true after the end, so m_done has to be tested first.
  if (m_done) return OverlayPhase::Done;
  if (m_exiting) return OverlayPhase::Exiting;
  return contentVisible() ? OverlayPhase::Loading : OverlayPhase::Waiting;
}

double LoadingOverlayModel::barAt(async::Duration sinceStart) {
  // Rises fast, then slows: 10 s gives 1 - e^(-1.2), about 0.70, and from 25 s on the bar rests at
  // about 0.95. exitBar() closes the gap to 1.
  return 1.0 - std::exp(-3.0 * fraction(sinceStart, kProgressDuration));
}

double LoadingOverlayModel::exitBar(double progressAtExit, double e) {
  const double c = CubicBezier::easeOutCubic(std::clamp(e / kFlipEnd, 0.0, 1.0));
  // Scales the remaining distance, so the bar does not jump when the exit begins: from 0.70, c =
  // 0.5 gives 0.85.
  return progressAtExit + (1.0 - progressAtExit) * c;
}

double LoadingOverlayModel::cardAngleAt(double e) {
  return 180.0 * CubicBezier::easeOutCubic(std::clamp(e / kFlipEnd, 0.0, 1.0));
}

double LoadingOverlayModel::overlayOpacityAt(double e) {
  // Stays 0 until e = 0.6 (660 ms), just after the flip has ended at 0.55; e = 0.8 gives f = 0.5.
  const double f = std::clamp((e - kFadeOutStart) / (1.0 - kFadeOutStart), 0.0, 1.0);
  return 1.0 - CubicBezier::easeInOut(f);
}

OverlaySample LoadingOverlayModel::sample() const {
  const auto t = now();
  OverlaySample s;
  s.phase = phase();
  s.slow = m_slow;
  s.messageIndex = m_messageIndex;
  s.previousMessageIndex = m_previousMessageIndex;
  s.messageAlpha = m_messageChanged ? CubicBezier::ease(fraction(t - m_messageChangedAt, kFadeDuration)) : 1.0;

  const double target = m_contentTarget ? 1.0 : 0.0;
  const double ramp = CubicBezier::ease(fraction(t - m_contentChangedAt, kFadeDuration));
  s.contentOpacity = m_contentFrom + (target - m_contentFrom) * ramp;

  if (!m_exiting) {
    s.bar = barAt(since(m_createdAt, t));
    return s;
  }
  const double e = m_done ? 1.0 : fraction(t - m_exitStartedAt, kExitDuration);
  s.bar = exitBar(m_progressAtExit, e);
  s.cardAngle = cardAngleAt(e);
  s.showingBack = s.cardAngle > 90.0;
  s.overlayOpacity = overlayOpacityAt(e);
  return s;
}

bool LoadingOverlayModel::animating() const {
  if (m_done) return false;
  if (m_exiting) return true;
  const auto t = now();
  // After 25 s the bar stands still, so while loading this holds only for the 350 ms after a
  // message or content change.
  return t - m_createdAt < kProgressDuration || (m_messageChanged && t - m_messageChangedAt < kFadeDuration) ||
         t - m_contentChangedAt < kFadeDuration;
}

}  // namespace lumbra
