#include "app/platform/log/log_store.h"

#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>

#include "app/platform/crypto/crypto_service.h"
#include "base/atomic_file.h"
#include "base/platform_dirs.h"
#include "toolkit/async/worker.h"

namespace lumbra {

namespace fs = std::filesystem;

namespace {

std::string readWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot open " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) throw std::runtime_error("Cannot read " + path.string());
  return out.str();
}

fs::path dayFile(const fs::path& dayDir, int index) {
  std::string name = std::to_string(index);
  name.insert(0, 1, 'a');
  name.append(".bin");
  return dayDir / name;
}

async::Clock::WallTime localMidnight(int year, int month, int day) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;  // out-of-range days roll over into the next month, as a calendar does
  t.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

// Runs `fn` on the loop context on its next turn, never inline.
void postToLoop(GMainContext* loop, std::function<void()> fn) {
  GSource* source = g_idle_source_new();
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, loop);
  g_source_unref(source);
}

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
  char key[32];
  std::snprintf(key, sizeof key, "%02d%02d%02d", local.tm_year % 100, local.tm_mon + 1, local.tm_mday);
  m_dayStart = localMidnight(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  m_dayEnd = localMidnight(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday + 1);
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
    if (post) postToLoop(m_loop, [this] { kickFromOtherThread(); });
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
      postToLoop(loop, [this] { requestFlush(); });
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
      auto writing =
          async::runInBackground([&crypto = m_crypto, chunk = std::move(chunk)] { return writeChunk(crypto, chunk); });
      const Written written = co_await writing;
      std::lock_guard lock(m_mutex);
      // After midnight the index belongs to the new day and is left alone.
      if (m_dayKey == day) m_fileIndex = written.fileIndex;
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

// Worker thread: touches only the chunk and the files.
LogStore::Written LogStore::writeChunk(const CryptoService& crypto, const Chunk& chunk) {
  Written written{chunk.fileIndex};
  try {
    const fs::path dayDir = chunk.logDir / chunk.dayKey;
    fs::create_directories(dayDir);
    // A full file is closed and the next one taken. Later files may exist
    // already (an earlier run of the same day): they are continued, never
    // overwritten.
    std::error_code ec;
    for (;;) {
      const auto size = fs::file_size(dayFile(dayDir, written.fileIndex), ec);
      if (ec || size <= kMaxFileBytes) break;
      ++written.fileIndex;
    }
    const fs::path file = dayFile(dayDir, written.fileIndex);
    std::string previous;
    if (fs::exists(file, ec)) {
      try {
        previous = crypto.decryptString(readWholeFile(file));
      } catch (...) {
        previous.clear();  // a damaged file is replaced by one holding the new text
      }
    }
    previous += chunk.text;
    writeFileAtomically(file, crypto.encryptString(previous));
  } catch (...) {
    // Disk or cipher failure: this flush's text is lost, the previous file
    // content stays as it was.
  }
  return written;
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
    auto removing = async::runInBackground([dir, now] { removeOldDays(dir, now); });
    co_await removing;
  } catch (...) {
  }
  std::lock_guard lock(m_mutex);
  m_cleanupRunning = false;
}

// Worker thread.
void LogStore::removeOldDays(const fs::path& logDir, async::Clock::WallTime now) {
  const auto limit = now - std::chrono::hours(24 * kKeepDays);
  std::error_code ec;
  fs::directory_iterator it(logDir, ec);
  if (ec) return;
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    if (name.size() != 6 || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (!entry.is_directory(ec) || entry.is_symlink(ec)) continue;
    const int year = 2000 + std::stoi(name.substr(0, 2));
    const int month = std::stoi(name.substr(2, 2));
    const int day = std::stoi(name.substr(4, 2));
    if (month < 1 || month > 12 || day < 1 || day > 31) continue;
    if (localMidnight(year, month, day) >= limit) continue;
    fs::remove_all(entry.path(), ec);
    if (ec) return;
  }
}

}  // namespace lumbra
