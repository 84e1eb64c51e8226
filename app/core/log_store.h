// The encrypted, day-by-day diagnostic log. Lines collect in memory and reach
// disk from the loop in the background: 5 s after the last line of a burst, at
// once past 32,768 buffered characters, or within a second of an error report.
//
// Layout under the application support directory:
//   k9m2x7f4/YYMMDD/aN.bin   one base64 text per file: encryptString of its lines
// and, before the store is ready, "vl_app_panic.log" in the temporary directory.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "toolkit/async/clock.h"
#include "toolkit/async/task.h"

namespace lumbra {

class LogStore {
 public:
  static LogStore& instance();

  // Creates the log directory and starts the cleanup of old days. Idempotent.
  async::Task<void> init();
  // Writes buffered lines; safe to call at any time, any number of times.
  async::Task<void> flush();
  // Appends one line (without "\n"). Never throws, never waits for disk.
  void append(std::string line) noexcept;

  bool initialised() const { return m_initialised; }
  const std::optional<std::filesystem::path>& logDir() const { return m_logDir; }
  std::size_t bufferedChars() const { return m_bufferedChars; }

 private:
  LogStore() = default;

  bool m_initialised = false;
  std::optional<std::filesystem::path> m_logDir;
  std::string m_dayKey;
  int m_fileIndex = 1;
  std::string m_buffer;
  std::size_t m_bufferedChars = 0;
  async::Timer m_debounce;
  bool m_flushing = false;
  bool m_flushPending = false;
};

}  // namespace lumbra
