// What the loading overlay shows at any moment, without a display: the bar,
// the rotating message and its cross-fade, the content fade-in, the share-logs
// control after a slow start, and the 1.1-second exit (bar completes, logo card
// flips to a check mark, overlay fades out, then onDone).
//
// Everything is driven by the process clock (async::clock(), async::Timer), so
// a test with ScopedFakeClock can walk through the whole life of the overlay.
// The widget calls sample() on every frame and draws what it gets.
#pragma once

#include <array>
#include <functional>
#include <string_view>

#include "base/i18n.h"
#include "toolkit/async/clock.h"

namespace lumbra {

enum class OverlayPhase {
  Waiting,  // content hidden until contentAllowed or the minimum time has passed
  Loading,  // bar rising, messages rotating
  Exiting,  // the exit animation runs
  Done,     // onDone has been called
};

// Everything the overlay draws at one moment.
struct OverlaySample {
  double bar = 0;                // progress bar value 0..1
  int messageIndex = 0;          // message shown (fading in)
  int previousMessageIndex = 0;  // message fading out
  double messageAlpha = 1;       // opacity of messageIndex; the previous one has 1 - messageAlpha
  double contentOpacity = 0;     // the centred column (card, bar, message, control)
  double cardAngle = 0;          // degrees about the vertical axis, 0..180
  bool showingBack = false;      // the card shows its back (check badge): angle past 90
  double overlayOpacity = 1;     // the whole overlay
  bool slow = false;             // the share-logs control is shown
  OverlayPhase phase = OverlayPhase::Waiting;
};

class LoadingOverlayModel {
 public:
  struct Inputs {
    bool ready = false;           // the web application has reported READY
    bool contentAllowed = false;  // the splash configuration is ready
  };
  using DoneCallback = std::function<void()>;
  // Called after every change that the clock alone does not explain (a
  // message change, slow, content shown, exit begun), so a widget that stopped
  // redrawing knows to start again.
  using ChangeCallback = std::function<void()>;

  static constexpr async::Duration kProgressDuration = std::chrono::seconds(25);
  static constexpr async::Duration kRotationPeriod = std::chrono::seconds(3);
  static constexpr async::Duration kSlowAfter = std::chrono::seconds(10);
  static constexpr async::Duration kMinimumShown = std::chrono::milliseconds(2500);
  static constexpr async::Duration kFadeDuration = std::chrono::milliseconds(350);
  static constexpr async::Duration kExitDuration = std::chrono::milliseconds(1100);
  // Fractions of the exit: the bar and the flip end at kFlipEnd, the fade-out
  // runs from kFadeOutStart to the end.
  static constexpr double kFlipEnd = 0.55;
  static constexpr double kFadeOutStart = 0.6;

  // English, as the code knows them; shown in the user's language.
  static constexpr std::array<std::string_view, 4> kMessages = {N_("Preparing things…"), N_("Setting things up…"),
                                                                N_("Loading resources…"), N_("Almost there…")};

  // Starts the clocks and timers now; with inputs.ready already true the exit begins at once.
  LoadingOverlayModel(Inputs inputs, DoneCallback onDone, ChangeCallback onChange = {});
  LoadingOverlayModel(const LoadingOverlayModel&) = delete;
  LoadingOverlayModel& operator=(const LoadingOverlayModel&) = delete;
  // Cancels every timer: nothing is called after the model is gone.
  ~LoadingOverlayModel() = default;

  void setInputs(Inputs inputs);
  void setReady(bool ready) { setInputs({ready, m_inputs.contentAllowed}); }
  void setContentAllowed(bool allowed) { setInputs({m_inputs.ready, allowed}); }
  const Inputs& inputs() const { return m_inputs; }

  OverlaySample sample() const;
  OverlayPhase phase() const;
  // True while sample() changes with time alone (the widget keeps redrawing).
  bool animating() const;

  // The bar's resting curve: 1 - e^(-3t) for t = elapsed / 25 s, clamped.
  static double barAt(async::Duration sinceStart);
  // Exit progress e (0..1) to bar, card angle and overlay opacity.
  static double exitBar(double progressAtExit, double e);
  static double cardAngleAt(double e);
  static double overlayOpacityAt(double e);

 private:
  using Time = async::Clock::SteadyTime;

  void checkForExit();
  void beginExit();
  void finishExit();
  void rotateMessage();
  void markSlow();
  void markMinimumShown();
  void updateContentVisibility();
  bool contentVisible() const;
  void notifyChange() const;

  Inputs m_inputs;
  DoneCallback m_onDone;
  ChangeCallback m_onChange;

  Time m_createdAt;
  int m_messageIndex = 0;
  int m_previousMessageIndex = 0;
  bool m_messageChanged = false;
  Time m_messageChangedAt{};
  bool m_slow = false;
  bool m_minimumShown = false;
  bool m_exiting = false;
  bool m_done = false;
  double m_progressAtExit = 0;
  Time m_exitStartedAt{};
  // The content fade: a visible change starts a 350 ms ramp from the opacity shown then.
  bool m_contentTarget = false;
  double m_contentFrom = 0;
  Time m_contentChangedAt{};

  async::Timer m_rotationTimer;
  async::Timer m_slowTimer;
  async::Timer m_minimumTimer;
  async::Timer m_exitTimer;
};

}  // namespace lumbra
