#include "app/platform/net/file_sink.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/pump_loop.h"

using namespace lumbra;
using namespace lumbra::test;
using namespace std::chrono_literals;

namespace {

// Runs a task to its end on this thread's loop; fails the test after 5 s.
template <typename T>
T finish(async::Task<T> task) {
  return finishTask(std::move(task), 5s);
}

void finishVoid(async::Task<void> task) {
  auto run = [](async::Task<void> t) -> async::Task<bool> {
    co_await std::move(t);
    co_return true;
  };
  finish(run(std::move(task)));
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Fills the first `size` bytes of `buffer` with a pattern of piece `index`,
// appends them to `expected`, and queues them.
void writePiece(FileSink& sink, std::vector<std::uint8_t> buffer, std::size_t size, int index,
                std::string& expected) {
  for (std::size_t i = 0; i < size; ++i) buffer[i] = static_cast<std::uint8_t>((index * 31 + i) % 251);
  expected.append(reinterpret_cast<const char*>(buffer.data()), size);
  sink.write(std::move(buffer), size);
}

class FileSinkTest : public ::testing::Test {
 protected:
  std::filesystem::path path = std::filesystem::path(g_get_tmp_dir()) / "sink.bin";
};

// The writer is woken only once half the pool is queued; whatever count of
// buffers is queued at the end, and in whatever sizes, reaches the file in
// order.
TEST_F(FileSinkTest, EveryQueuedPieceReachesTheFileInOrder) {
  for (int pieces : {1, 2, 3, 7, 37}) {
    SCOPED_TRACE(pieces);
    auto sink = FileSink::create(path, 64, 8);
    std::string expected;
    for (int i = 0; i < pieces; ++i) writePiece(*sink, finish(sink->buffer()), 1 + (i * 17) % 64, i, expected);
    finishVoid(sink->finish());
    EXPECT_EQ(readFile(path), expected);
  }
}

// A caller that outruns the disk holds no more than the pool: the next
// buffer waits until one is written, also when what is queued lies below the
// mark that wakes the writer.
TEST_F(FileSinkTest, ThePoolBoundsWhatTheCallerHolds) {
  auto sink = FileSink::create(path, 32, 4);
  std::vector<std::vector<std::uint8_t>> held;
  for (int i = 0; i < 4; ++i) held.push_back(finish(sink->buffer()));
  auto fifth = startTask(sink->buffer());
  pumpFor(100ms);
  EXPECT_FALSE(fifth->done);

  std::string expected;
  writePiece(*sink, std::move(held[0]), 32, 0, expected);
  ASSERT_TRUE(pumpUntil([&] { return fifth->done; }, 5s));
  fifth->rethrow();
  writePiece(*sink, std::move(*fifth->value), 32, 1, expected);
  for (int i = 1; i < 4; ++i) writePiece(*sink, std::move(held[i]), 32, i + 1, expected);
  finishVoid(sink->finish());
  EXPECT_EQ(readFile(path), expected);
}

// One buffer queued (below the wake-up mark) and the rest held: asking for
// another gets the queued one written and handed back, not a wait for ever.
// The first two pieces let the writer run and fall asleep, as it does
// between the bursts of a download.
TEST_F(FileSinkTest, AWaitingCallerWakesTheWriterForWhatIsQueued) {
  auto sink = FileSink::create(path, 32, 4);
  std::string expected;
  for (int i = 0; i < 2; ++i) writePiece(*sink, finish(sink->buffer()), 32, i, expected);
  pumpFor(100ms);
  std::vector<std::vector<std::uint8_t>> held;
  for (int i = 0; i < 4; ++i) held.push_back(finish(sink->buffer()));
  writePiece(*sink, std::move(held[0]), 32, 2, expected);
  pumpFor(100ms);
  auto next = finish(sink->buffer());
  writePiece(*sink, std::move(next), 32, 3, expected);
  for (int i = 1; i < 4; ++i) writePiece(*sink, std::move(held[i]), 32, i + 3, expected);
  finishVoid(sink->finish());
  EXPECT_EQ(readFile(path), expected);
}

TEST_F(FileSinkTest, DiscardDropsTheQueueAndTheFile) {
  auto sink = FileSink::create(path, 32, 8);
  std::string expected;
  writePiece(*sink, finish(sink->buffer()), 32, 0, expected);
  finishVoid(sink->discard());
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
