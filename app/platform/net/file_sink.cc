/*
 * Writes one file on a second thread while the loop thread fills the buffers. A buffer goes round:
 * buffer() hands it out from the pool or makes it, write() queues it, runWriter() writes it out
 * and puts it back in the pool. The loop side waits by setting m_loopWaiting under the mutex and
 * awaiting nextWake(); the writer clears that flag and posts the wake to the loop's context.
 * finish() and discard() both end the writer through stopWriter(), and the writer closes the file
 * itself.
 */
#include "app/platform/net/file_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "toolkit/async/deferred_invoke.h"

namespace lumbra {

std::shared_ptr<FileSink> FileSink::create(std::filesystem::path path, std::size_t bufferSize, int bufferCount) {
  std::error_code ignored;
  // A directory is refused here because remove() would delete an empty one. symlink_status does
  // not follow links, so a link to a directory is replaced like any other link.
  if (std::filesystem::is_directory(std::filesystem::symlink_status(path, ignored)))
    throw Failure("Could not create " + path.string() + ": it is a directory");
  // Removing first (a link is removed, not followed) makes the new file ours alone.
  std::filesystem::remove(path, ignored);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) throw Failure("Could not create " + path.string() + ": " + std::strerror(errno));
  std::shared_ptr<FileSink> sink(new FileSink(std::move(path), fd, bufferSize, bufferCount));
  // Started only once the shared_ptr owns the sink, since postWake() needs weak_from_this(). The
  // raw pointer holds because the destructor joins the thread.
  sink->m_writer = std::thread([raw = sink.get()] { raw->runWriter(); });
  return sink;
}

// Half the pool wakes the writer: 4 buffers give a mark of 2, while 1 buffer gives 1 / 2 = 0,
// raised to 1.
FileSink::FileSink(std::filesystem::path path, int fd, std::size_t bufferSize, int bufferCount)
    : m_path(std::move(path)),
      m_fd(fd),
      m_bufferSize(bufferSize),
      m_bufferLimit(bufferCount),
      m_wakeAt(static_cast<std::size_t>(std::max(1, bufferCount / 2))),
      m_context(g_main_context_ref_thread_default()) {}

FileSink::~FileSink() {
  {
    std::lock_guard lock(m_mutex);
    if (m_stop == Stop::No) m_stop = Stop::Now;
  }
  m_wakeWriter.notify_one();
  if (m_writer.joinable()) m_writer.join();
  // A writer that ran has closed the file already; this is for a sink whose thread never started.
  if (!m_writerDone) ::close(m_fd);
  g_main_context_unref(m_context);
}

async::Task<std::vector<std::uint8_t>> FileSink::buffer() {
  for (;;) {
    {
      std::lock_guard lock(m_mutex);
      if (m_failure) throw Failure(*m_failure);
      if (!m_spare.empty()) {
        auto buffer = std::move(m_spare.back());
        m_spare.pop_back();
        buffer.resize(m_bufferSize);
        co_return buffer;
      }
      if (m_buffersMade < m_bufferLimit) {
        ++m_buffersMade;
        co_return std::vector<std::uint8_t>(m_bufferSize);
      }
      m_loopWaiting = true;
    }
    // Buffers queued below the wake-up mark must not wait for one that never comes.
    m_wakeWriter.notify_one();
    // m_waiter is set before this coroutine gives the loop back, so a wake posted in between still
    // finds it.
    co_await nextWake();
  }
}

void FileSink::write(std::vector<std::uint8_t> buffer, std::size_t size) {
  bool wake;
  {
    std::lock_guard lock(m_mutex);
    m_queue.emplace_back(std::move(buffer), size);
    wake = m_queue.size() >= m_wakeAt || m_loopWaiting;
  }
  if (wake) m_wakeWriter.notify_one();
}

async::Task<void> FileSink::finish() {
  co_await stopWriter(Stop::WhenDrained);
  std::lock_guard lock(m_mutex);
  if (m_failure) throw Failure(*m_failure);
}

async::Task<void> FileSink::discard() {
  co_await stopWriter(Stop::Now);
  std::error_code ignored;
  std::filesystem::remove(m_path, ignored);
}

async::Task<void> FileSink::stopWriter(Stop how) {
  for (;;) {
    {
      std::lock_guard lock(m_mutex);
      // Now overrides WhenDrained, but not the other way round.
      if (m_stop == Stop::No || how == Stop::Now) m_stop = how;
      if (m_writerDone) break;
      m_loopWaiting = true;
    }
    m_wakeWriter.notify_one();
    co_await nextWake();
  }
  if (m_writer.joinable()) m_writer.join();
}

// Writes queued buffers in order until told to stop; closes the file at the end.
void FileSink::runWriter() {
  for (;;) {
    std::unique_lock lock(m_mutex);
    m_wakeWriter.wait(lock, [&] { return !m_queue.empty() || m_stop != Stop::No; });
    // Now or an earlier failure leaves the rest of the queue unwritten; WhenDrained ends the loop
    // only when the queue is empty.
    if (m_stop == Stop::Now || m_failure || (m_queue.empty() && m_stop == Stop::WhenDrained)) break;
    auto [buffer, size] = std::move(m_queue.front());
    m_queue.pop_front();
    lock.unlock();

    std::optional<std::string> failure;
    for (std::size_t at = 0; at < size;) {
      const ssize_t n = ::write(m_fd, buffer.data() + at, size - at);
      if (n < 0 && errno == EINTR) continue;
      // A return of 0 sets no errno, so it is reported as EIO.
      if (n <= 0) {
        failure = "Could not write " + m_path.string() + ": " + std::strerror(n < 0 ? errno : EIO);
        break;
      }
      at += static_cast<std::size_t>(n);
    }

    lock.lock();
    // Buffer and failure are published under one lock, so a woken buffer() meets the failure
    // before it looks in the pool.
    m_spare.push_back(std::move(buffer));
    if (failure) m_failure = failure;
    const bool wake = std::exchange(m_loopWaiting, false);
    lock.unlock();
    if (wake) postWake();
  }
  const bool closed = ::close(m_fd) == 0;
  std::unique_lock lock(m_mutex);
  if (!closed && !m_failure) m_failure = "Could not write " + m_path.string() + ": " + std::strerror(errno);
  m_writerDone = true;
  const bool wake = std::exchange(m_loopWaiting, false);
  lock.unlock();
  if (wake) postWake();
}

// From the writer thread: resumes the loop side's wait. The posted call holds
// only a weak reference, so a sink dropped meanwhile is simply not woken.
void FileSink::postWake() {
  // Deferred, not g_main_context_invoke: that may run the function right
  // here on the writer thread when nobody owns the context just then.
  async::deferredInvoke(m_context, [weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      if (self->m_waiter) {
        auto waiter = std::move(*self->m_waiter);
        self->m_waiter.reset();
        waiter.resolve();
      }
    }
  });
}

async::Task<void> FileSink::nextWake() {
  m_waiter.emplace();
  co_await m_waiter->wait();
}

}  // namespace lumbra
