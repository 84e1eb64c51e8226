#include "app/platform/log/log_store.h"

#include <ctime>

#include "app/platform/crypto/crypto_service.h"
#include "app/platform/log/log_file_writer.h"
#include "base/atomic_file.h"
#include "base/platform_dirs.h"
#include "toolkit/async/deferred_invoke.h"
#include "toolkit/async/worker.h"

namespace lumbra {

namespace fs = std::filesystem;

namespace {

// The text of one flush, taken from the buffer for the worker.
struct Chunk {
  fs::path logDir;
  std::string dayKey;
  int fileIndex = 1;
  std::string text;
};

}  // namespace

LogStore::~LogStore() {
  cancelDebounce();
  if (m_loop) g_main_context_unref(m_loop);
}

bool LogStore::initialised() const {
  std::lock_guard lock(m_mutex);
  return m_initialised;
}

std::optional<fs::path> LogStore::logDir() const {
  std::lock_guard lock(m_mutex);
  return m_logDir;
}

std::size_t LogStore::bufferedChars() const {
  std::lock_guard lock(m_mutex);
  return m_bufferedChars;
}

bool LogStore::busy() const {
  std::lock_guard lock(m_mutex);
  return m_flushing || m_cleanupRunning;
}

void LogStore::updateDayKeyLocked() {
  const auto now = async::clock().wallNow();
  if (!m_dayKey.empty() && now >= m_dayStart && now < m_dayEnd) return;
  const std::time_t secs = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&secs, &local);
  const std::string key = logfile::dayName(local);
  m_dayStart = logfile::localMidnight({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday});
  m_dayEnd = logfile::localMidnight({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday + 1});
  if (m_dayKey != key) {
    m_dayKey = key;
    m_fileIndex = 1;
  }
}

void LogStore::append(std::string line) noexcept {
  try {
    Action action = Action::None;
    bool post = false;
    {
      std::lock_guard lock(m_mutex);
      // Without a writer the buffer is bounded: before init, and while the
      // cipher is still missing.
      if ((!m_initialised || m_cipherMissing) && m_bufferedChars >= kPreInitLimit) return;
      updateDayKeyLocked();
      m_buffer += line;
      m_buffer += '\n';
      m_bufferedChars += line.size() + 1;
      if (!m_initialised) return;
      m_lastAppend = async::clock().now();
      if (std::this_thread::get_id() == m_loopThread) {
        action = decideLocked();
      } else if (!m_kickPosted) {
        m_kickPosted = true;
        post = true;
      }
    }
    if (post)
      async::deferredInvoke(
          m_loop, [this] { kickFromOtherThread(); }, async::LoopPriority::Idle);
    act(action);
  } catch (...) {
    // Logging must never take its caller down; the line is lost.
  }
}

void LogStore::kickFromOtherThread() {
  Action action;
  {
    std::lock_guard lock(m_mutex);
    m_kickPosted = false;
    action = decideLocked();
  }
  act(action);
}

// Loop thread, lock held.
LogStore::Action LogStore::decideLocked() {
  if (!m_initialised || m_bufferedChars == 0) return Action::None;
  if (m_bufferedChars < kFlushAtChars) return debounceArmed() ? Action::None : Action::ArmTimer;
  if (m_flushing) {
    m_flushPending = true;
    return Action::None;
  }
  return Action::Flush;
}

void LogStore::act(Action action) {
  switch (action) {
    case Action::None: break;
    case Action::ArmTimer: scheduleDebounce(kFlushDelay); break;
    case Action::Flush: async::spawn(flush(), "LogStore"); break;
  }
}

void LogStore::requestFlush() noexcept {
  try {
    GMainContext* loop;
    {
      std::lock_guard lock(m_mutex);
      if (!m_initialised) return;
      if (std::this_thread::get_id() != m_loopThread) {
        loop = m_loop;
      } else {
        loop = nullptr;
      }
    }
    if (loop) {
      async::deferredInvoke(
          loop, [this] { requestFlush(); }, async::LoopPriority::Idle);
      return;
    }
    async::spawn(flush(), "LogStore");
  } catch (...) {
  }
}

void LogStore::requestErrorFlush() noexcept {
  constexpr auto kErrorFlushGap = std::chrono::microseconds(999'999);
  {
    std::lock_guard lock(m_mutex);
    const auto now = async::clock().now();
    if (m_lastErrorFlush && now - *m_lastErrorFlush <= kErrorFlushGap) return;
    m_lastErrorFlush = now;
  }
  requestFlush();
}

void LogStore::scheduleDebounce(async::Duration delay) {
  m_debounceToken = std::make_shared<int>(0);
  m_debounceClock = &async::clock();
  m_debounceId = m_debounceClock->schedule(delay, [this, token = m_debounceToken] {
    if (token == m_debounceToken) onDebounce();
  });
}

void LogStore::cancelDebounce() {
  // Only a timer whose callback still exists is cancelled: then its clock exists too.
  if (debounceArmed()) m_debounceClock->cancel(m_debounceId);
  m_debounceToken.reset();
  m_debounceId = 0;
}

void LogStore::onDebounce() {
  m_debounceToken.reset();
  async::Duration sinceLast;
  {
    std::lock_guard lock(m_mutex);
    sinceLast = std::chrono::duration_cast<async::Duration>(async::clock().now() - m_lastAppend);
  }
  if (sinceLast < kFlushDelay) {
    scheduleDebounce(kFlushDelay - sinceLast);
    return;
  }
  async::spawn(flush(), "LogStore");
}

async::Task<void> LogStore::init() {
  {
    std::lock_guard lock(m_mutex);
    if (m_initialised) co_return;
  }
  const fs::path dir = appSupportDir() / kDirName;
  fs::create_directories(dir);
  // The temporary files of writes a killed process left; before this run's
  // first flush can start one of its own (a few small day directories).
  removeAtomicWriteLeftovers(dir);
  bool flushNow;
  {
    std::lock_guard lock(m_mutex);
    m_logDir = dir;
    m_dayKey.clear();
    updateDayKeyLocked();
    m_loop = g_main_context_ref_thread_default();
    m_loopThread = std::this_thread::get_id();
    m_initialised = true;
    flushNow = m_bufferedChars > 0;
  }
  if (flushNow) async::spawn(flush(), "LogStore");
  async::spawn(cleanup(), "LogStore");
}

async::Task<void> LogStore::flush() {
  {
    std::unique_lock lock(m_mutex);
    if (!m_initialised) co_return;
    if (m_flushing) {
      // Wait for the running flush, and for the one after it when there is
      // more to write, so that awaiting flush() always means "on disk".
      if (m_bufferedChars > 0) m_flushPending = true;
      async::Completer<void> done;
      m_flushWaiters.push_back(done);
      lock.unlock();
      co_await done.wait();
      co_return;
    }
    if (m_bufferedChars == 0) co_return;
    m_flushing = true;
  }
  cancelDebounce();

  for (;;) {
    const bool cipherReady = m_crypto.initialised();
    Chunk chunk;
    {
      std::lock_guard lock(m_mutex);
      m_cipherMissing = !cipherReady;
      if (cipherReady) {
        chunk = Chunk{*m_logDir, m_dayKey, m_fileIndex, std::move(m_buffer)};
        m_buffer = std::string();
        m_bufferedChars = 0;
      }
    }
    // Without the cipher nothing can be written; keep the lines for a later
    // flush instead of losing everything logged before the cipher was ready.
    if (!cipherReady) break;
    try {
      const std::string day = chunk.dayKey;
      // Named awaiter: GCC 12 destroys a lambda temporary in a co_await
      // expression twice.
      auto writing = async::runInBackground([&crypto = m_crypto, chunk = std::move(chunk)] {
        return logfile::appendToDay(crypto, chunk.logDir, chunk.dayKey, chunk.fileIndex, chunk.text);
      });
      const int written = co_await writing;
      std::lock_guard lock(m_mutex);
      // After midnight the index belongs to the new day and is left alone.
      if (m_dayKey == day) m_fileIndex = written;
    } catch (...) {
      // The worker could not start: the taken text is lost, as with a disk failure.
    }
    std::lock_guard lock(m_mutex);
    if (m_flushPending) {
      m_flushPending = false;
      if (m_bufferedChars > 0) continue;
    }
    break;
  }

  std::vector<async::Completer<void>> waiters;
  {
    std::lock_guard lock(m_mutex);
    m_flushing = false;
    m_flushPending = false;
    waiters.swap(m_flushWaiters);
  }
  for (auto& waiter : waiters) waiter.resolve();
}

async::Task<void> LogStore::cleanup() {
  fs::path dir;
  {
    std::lock_guard lock(m_mutex);
    if (!m_logDir) co_return;
    dir = *m_logDir;
    m_cleanupRunning = true;
  }
  const auto now = async::clock().wallNow();
  try {
    auto removing = async::runInBackground([dir, now] { logfile::removeOldDays(dir, now, kKeepDays); });
    co_await removing;
  } catch (...) {
  }
  std::lock_guard lock(m_mutex);
  m_cleanupRunning = false;
}

}  // namespace lumbra
