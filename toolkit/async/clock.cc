/*
 * Runs delayed callbacks either on the GLib loop or on a manually advanced clock, and builds the
 * restartable Timer on top of both. Timer takes whichever clock is installed when it arms and
 * remembers it, so a later cancel reaches the clock that issued the id. Both clocks drop a timer
 * from their records before calling it, which lets callbacks schedule and cancel freely.
 */
#include "toolkit/async/clock.h"

#include <glib.h>

#include <unordered_map>

#include "toolkit/async/task.h"

namespace lumbra::async {

namespace {
Clock* g_override = nullptr;

struct PendingTimer {
  std::function<void()> fn;
  Clock::TimerId id;
};

// Live GLib sources by id, so cancel() can find them; only touched on the loop thread.
std::unordered_map<Clock::TimerId, GSource*>& liveSources() {
  static std::unordered_map<Clock::TimerId, GSource*> sources;
  return sources;
}
Clock::TimerId g_nextSystemId = 1;

gboolean firePending(gpointer data) {
  auto* pending = static_cast<PendingTimer*>(data);
  liveSources().erase(pending->id);
  // An exception must not unwind through GLib's C frames, so it ends here and goes to the error
  // reporter.
  try {
    pending->fn();
  } catch (...) {
    reportError("Uncaught", std::current_exception());
  }
  return G_SOURCE_REMOVE;
}
}  // namespace

Clock& clock() {
  static SystemClock system;
  return g_override ? *g_override : system;
}

void setClock(Clock* c) { g_override = c; }

Clock::TimerId SystemClock::schedule(Duration delay, std::function<void()> fn) {
  auto id = g_nextSystemId++;
  // Rounds up to whole milliseconds so that a timer is not early: 1500 microseconds become 2 ms,
  // and 1 microsecond becomes 1 ms.
  auto ms = (delay.count() + 999) / 1000;
  if (ms < 0) ms = 0;
  GSource* source = g_timeout_source_new(static_cast<guint>(ms));
  auto* pending = new PendingTimer{std::move(fn), id};
  // GLib runs the deleter when the source is destroyed, so the callback is freed both after firing
  // and after cancel().
  g_source_set_callback(source, firePending, pending, [](gpointer p) { delete static_cast<PendingTimer*>(p); });
  GMainContext* ctx = g_main_context_ref_thread_default();
  g_source_attach(source, ctx);
  g_main_context_unref(ctx);
  liveSources()[id] = source;
  g_source_unref(source);  // the context holds it until it fires or is destroyed
  return id;
}

void SystemClock::cancel(TimerId id) {
  auto& sources = liveSources();
  auto it = sources.find(id);
  if (it == sources.end()) return;
  GSource* source = it->second;
  sources.erase(it);
  g_source_destroy(source);
}

FakeClock::FakeClock() : m_steadyBase(std::chrono::steady_clock::now()), m_wallBase(std::chrono::system_clock::now()) {}

Clock::TimerId FakeClock::schedule(Duration delay, std::function<void()> fn) {
  if (delay < Duration{0}) delay = Duration{0};
  // The id breaks ties, so timers due at the same moment fire in the order they were scheduled.
  Key key{m_elapsed + delay, m_nextId++};
  m_timers.emplace(key, std::move(fn));
  m_index.emplace(key.id, key);
  return key.id;
}

void FakeClock::cancel(TimerId id) {
  auto it = m_index.find(id);
  if (it == m_index.end()) return;
  m_timers.erase(it->second);
  m_index.erase(it);
}

void FakeClock::advance(Duration by) {
  const Duration target = m_elapsed + by;
  while (!m_timers.empty() && m_timers.begin()->first.due <= target) {
    // Taking the entry out first keeps the loop valid whatever the callback does. A timer it adds
    // that is due by the target fires in this same call: a 3 s periodic timer advanced by 10 s
    // runs at 3, 6 and 9, then time settles at 10.
    auto node = m_timers.extract(m_timers.begin());
    m_index.erase(node.key().id);
    m_elapsed = node.key().due;
    node.mapped()();
  }
  m_elapsed = target;
}

// Moves only the base, subtracting the time already elapsed, so wallNow() gives t now and steady
// time is untouched.
void FakeClock::setWallTime(WallTime t) { m_wallBase = t - std::chrono::duration_cast<WallTime::duration>(m_elapsed); }

void Timer::start(Duration delay, std::function<void()> fn) {
  cancel();
  m_period = Duration{0};
  m_fn = std::make_shared<std::function<void()>>(std::move(fn));
  arm(delay);
}

void Timer::startPeriodic(Duration period, std::function<void()> fn) {
  cancel();
  m_period = period;
  m_fn = std::make_shared<std::function<void()>>(std::move(fn));
  arm(period);
}

void Timer::arm(Duration delay) {
  m_clock = &clock();
  m_clockAlive = m_clock->liveness();
  std::weak_ptr<std::function<void()>> weak = m_fn;
  m_id = m_clock->schedule(delay, [this, weak] {
    // cancel() drops the only lasting owner, so a failed lock means the Timer was cancelled,
    // restarted or destroyed, and `this` must not be touched.
    auto fn = weak.lock();
    if (!fn) return;
    m_id = 0;
    // Re-arming comes before the call so that the callback can stop the repetition with cancel().
    if (m_period > Duration{0}) arm(m_period);
    (*fn)();  // may destroy or restart this Timer; fn stays alive through the copy
  });
}

void Timer::cancel() {
  // An id means something only to the clock that issued it, and that clock may already be gone.
  if (m_id != 0 && m_clock && !m_clockAlive.expired()) m_clock->cancel(m_id);
  m_id = 0;
  m_fn.reset();
}

}  // namespace lumbra::async
