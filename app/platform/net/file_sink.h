// Writes a file from buffers handed over one after another, on a writer
// thread of its own, so the loop never waits for the disk and the caller
// fills the next buffer while earlier ones are written. Buffers come from a
// small pool; a caller that outruns the disk waits (on the loop) for one.
//
//   auto sink = FileSink::create(path, 256 * 1024, 4);
//   auto buffer = co_await sink->buffer();   // fill it...
//   sink->write(std::move(buffer), filled);
//   co_await sink->finish();                 // or co_await sink->discard() after a failure
//
// GIO's asynchronous file writes were measured first: each one is a round
// trip through GLib's worker pool and back through the loop, and on a busy
// machine those trips, not the disk, set the pace of a download.
//
// The writer is woken once half the pool is queued, not for every buffer:
// each wake-up is a cross-CPU interrupt, and on a loaded machine (a virtual
// one above all) those, not the copies, were a download's largest cost of
// our own. A loop side that finds the pool empty, or stops, wakes it at once.
//
// Used from one loop thread; the writer thread touches only the queue, the
// pool and the file.
#pragma once

#include <glib.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "toolkit/async/completer.h"
#include "toolkit/async/task.h"

namespace lumbra {

class FileSink : public std::enable_shared_from_this<FileSink> {
 public:
  struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
  };

  // Creates the file, replacing one already there. Throws Failure.
  static std::shared_ptr<FileSink> create(std::filesystem::path path, std::size_t bufferSize, int bufferCount);
  // Stops the writer (after the write in progress); the file stays as it is.
  ~FileSink();
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  // A buffer of bufferSize bytes to fill. Throws the failure of an earlier write.
  async::Task<std::vector<std::uint8_t>> buffer();
  // Queues the first `size` bytes of `buffer` to be written after the ones before.
  void write(std::vector<std::uint8_t> buffer, std::size_t size);
  // Waits for every queued write and closes the file. Throws Failure.
  async::Task<void> finish();
  // Gives up: drops what is queued, closes the file and deletes it. Never throws.
  async::Task<void> discard();

 private:
  enum class Stop { No, WhenDrained, Now };

  FileSink(std::filesystem::path path, int fd, std::size_t bufferSize, int bufferCount);
  void runWriter();
  void postWake();
  async::Task<void> stopWriter(Stop how);
  async::Task<void> nextWake();

  // Fixed after construction.
  const std::filesystem::path m_path;
  const int m_fd;
  const std::size_t m_bufferSize;
  const int m_bufferLimit;
  const std::size_t m_wakeAt;  // queued buffers that wake the writer
  GMainContext* m_context;

  // Shared with the writer thread, under m_mutex.
  std::mutex m_mutex;
  std::condition_variable m_wakeWriter;
  std::deque<std::pair<std::vector<std::uint8_t>, std::size_t>> m_queue;
  std::vector<std::vector<std::uint8_t>> m_spare;
  std::optional<std::string> m_failure;
  Stop m_stop = Stop::No;
  bool m_writerDone = false;
  bool m_loopWaiting = false;

  // Loop side only.
  int m_buffersMade = 0;
  std::optional<async::Completer<void>> m_waiter;
  std::thread m_writer;
};

}  // namespace lumbra
