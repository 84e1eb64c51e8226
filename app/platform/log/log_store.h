// The encrypted, day-by-day diagnostic log. Lines collect in memory and reach
// disk from the loop in the background: 5 s after the last line of a burst, at
// once past 32,768 buffered characters, or within a second of an error report.
//
// Layout under the application support directory: log_file_format.h; and,
// before the store is ready, "vl_app_panic.log" in the temporary directory.
//
// Every file is replaced atomically (temporary file, fsync, rename), so a crash
// or a full disk during a write leaves the previous content readable. The
// encryption and the file work (log_file_writer.h) run on a one-shot worker
// so that the loop never waits for the disk.
//
// append() may be called from any thread (the local file server and GLib log
// messages of other threads log too); everything else runs on the loop that
// called init().
#pragma once

#include <glib.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/platform/log/log_file_format.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/completer.h"
#include "toolkit/async/task.h"
#include "toolkit/log/log_sink.h"

namespace lumbra {

class CryptoService;

class LogStore final : public LogSink {
 public:
  static constexpr std::size_t kPreInitLimit = 65536;
  static constexpr std::size_t kFlushAtChars = 32768;
  static constexpr std::uintmax_t kMaxFileBytes = logfile::kMaxFileBytes;  // a file larger than this is closed
  static constexpr async::Duration kFlushDelay = std::chrono::seconds(5);
  static constexpr int kKeepDays = 14;
  static constexpr const char* kDirName = logfile::kDirName;

  // Lines are encrypted with `crypto`, which outlives the store. Work posted
  // to the loop holds the store by reference: a store lives until the
  // process ends (tests wait until it is not busy before dropping one).
  explicit LogStore(const CryptoService& crypto) : m_crypto(crypto) {}
  ~LogStore() override;
  LogStore(const LogStore&) = delete;
  LogStore& operator=(const LogStore&) = delete;

  // Creates the log directory and starts the cleanup of old days. Idempotent.
  // Throws when the directory cannot be created.
  async::Task<void> init();
  // Writes buffered lines. Safe to call at any time, any number of times; when
  // it returns, every line appended before the call is on disk (or was lost
  // to a disk or cipher failure), also when another flush was running.
  async::Task<void> flush();
  // Appends one line (without "\n"). Never throws, never waits for disk.
  void append(std::string line) noexcept override;
  // Starts a flush without waiting for it (screen teardown).
  void requestFlush() noexcept;
  // An error was appended: starts a flush unless one started for an error
  // less than a second ago (a burst of errors is written once).
  void requestErrorFlush() noexcept;

  bool initialised() const;
  std::optional<std::filesystem::path> logDir() const;
  std::size_t bufferedChars() const;
  // A flush or the cleanup of old days is running (tests and benchmarks wait on it).
  bool busy() const;

 private:
  enum class Action { None, ArmTimer, Flush };
  void updateDayKeyLocked();
  Action decideLocked();
  void act(Action action);
  void kickFromOtherThread();
  bool debounceArmed() const { return m_debounceToken && m_debounceToken.use_count() > 1; }
  void scheduleDebounce(async::Duration delay);
  void cancelDebounce();
  void onDebounce();
  async::Task<void> cleanup();

  const CryptoService& m_crypto;

  // Guards the buffer and the fields below it.
  mutable std::mutex m_mutex;
  bool m_initialised = false;
  std::optional<std::filesystem::path> m_logDir;
  std::string m_dayKey;
  int m_fileIndex = 1;
  std::string m_buffer;
  std::size_t m_bufferedChars = 0;
  // The local day [start, end) that m_dayKey names; saves a calendar
  // computation on every line.
  async::Clock::WallTime m_dayStart{}, m_dayEnd{};
  async::Clock::SteadyTime m_lastAppend{};
  bool m_flushing = false;
  bool m_flushPending = false;
  // A flush found the CryptoService not ready and kept the buffer: bound it again.
  bool m_cipherMissing = false;
  bool m_kickPosted = false;
  std::optional<async::Clock::SteadyTime> m_lastErrorFlush;
  GMainContext* m_loop = nullptr;
  std::thread::id m_loopThread;

  // Loop-only state.
  std::vector<async::Completer<void>> m_flushWaiters;
  // The debounce timer: one timer that re-arms itself for the rest of the
  // 5 s after the latest line, instead of a new timer per line. The pending
  // callback holds a copy of the token, so "armed" is simply whether that
  // callback still exists; this stays true to the clock that owns it even
  // when a test swaps clocks.
  async::Clock* m_debounceClock = nullptr;
  async::Clock::TimerId m_debounceId = 0;
  std::shared_ptr<int> m_debounceToken;
  bool m_cleanupRunning = false;
};

}  // namespace lumbra
