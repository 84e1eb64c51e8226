// Numbered frames between two ends of a socket pair in this process: what
// arrives, in which order, from a peer that splits, floods, lies about sizes
// or goes away, and what a callback may do to its own socket.
#include "base/frame_socket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/pump_loop.h"

namespace {

using lumbra::frameHeader;
using lumbra::FrameReader;
using lumbra::FrameSocket;
using lumbra::test::pumpFor;
using lumbra::test::pumpUntil;
using namespace std::chrono_literals;

struct Received {
  std::vector<std::pair<std::uint64_t, std::string>> frames;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> oversized;
  int closed = 0;
};

FrameSocket::Callbacks recordInto(Received& into, std::size_t maxPayload = 1 << 20) {
  FrameSocket::Callbacks callbacks;
  callbacks.maxPayload = maxPayload;
  callbacks.onFrame = [&into](std::uint64_t number, std::string payload) {
    into.frames.emplace_back(number, std::move(payload));
  };
  callbacks.onOversized = [&into](std::uint64_t number, std::uint64_t bytes) {
    into.oversized.emplace_back(number, bytes);
  };
  callbacks.onClosed = [&into] { ++into.closed; };
  return callbacks;
}

// Feeds `bytes` to the reader `piece` bytes at a time.
std::vector<FrameReader::Event> feed(FrameReader& reader, const std::string& bytes, std::size_t piece) {
  std::vector<FrameReader::Event> events;
  std::size_t at = 0;
  while (at < bytes.size()) {
    auto space = reader.space();
    const std::size_t count = std::min({space.size(), piece, bytes.size() - at});
    std::copy_n(bytes.data() + at, count, space.data());
    at += count;
    if (auto event = reader.commit(count)) events.push_back(std::move(*event));
  }
  return events;
}

std::string frame(std::uint64_t number, const std::string& payload) {
  return frameHeader(number, static_cast<std::uint32_t>(payload.size())) + payload;
}

TEST(FrameReaderTest, FramesComeOutWholeHoweverTheBytesAreCut) {
  const std::string big(200 * 1024, 'b');
  const std::string stream = frame(1, "one") + frame(0, "") + frame(0xFFFFFFFFFFFFFFFFull, big) +
                             frame(7, std::string(40, 'x')) + frame(8, "after");
  for (std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{13}, std::size_t{1} << 20}) {
    FrameReader reader(256 * 1024);
    const auto events = feed(reader, stream, piece);
    ASSERT_EQ(events.size(), 5u) << piece;
    EXPECT_EQ(events[0].number, 1u);
    EXPECT_EQ(events[0].payload, "one");
    EXPECT_EQ(events[1].number, 0u);
    EXPECT_EQ(events[1].payload, "");
    EXPECT_EQ(events[2].number, 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(events[2].payload, big);
    EXPECT_EQ(events[3].payload, std::string(40, 'x'));
    EXPECT_EQ(events[4].payload, "after");
  }
}

TEST(FrameReaderTest, AFrameOverTheLimitIsSkippedUnheldAndTheNextOneStillArrives) {
  FrameReader reader(16);
  // A header alone declaring nearly 4 GB asks for no more than a small piece at a time.
  auto events = feed(reader, frameHeader(3, 0xFFFFFFF0u), 12);
  EXPECT_TRUE(events.empty());
  EXPECT_LE(reader.space().size(), 64u * 1024);

  // Skipped twice, with a frame between: the skipping buffer comes and goes.
  FrameReader small(16);
  events = feed(
      small,
      frame(4, std::string(17, 'x')) + frame(5, std::string(16, 'y')) + frame(6, std::string(90, 'z')) + frame(7, "ok"),
      7);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].kind, FrameReader::Event::Kind::Oversized);
  EXPECT_EQ(events[0].number, 4u);
  EXPECT_EQ(events[0].declared, 17u);
  EXPECT_EQ(events[1].kind, FrameReader::Event::Kind::Frame);
  EXPECT_EQ(events[1].payload, std::string(16, 'y'));
  EXPECT_EQ(events[2].kind, FrameReader::Event::Kind::Oversized);
  EXPECT_EQ(events[2].declared, 90u);
  EXPECT_EQ(events[3].payload, "ok");

  // A large frame within the limit is not held whole before its bytes come.
  FrameReader large(64 << 20);
  feed(large, frameHeader(6, 60u << 20), 12);
  EXPECT_LE(large.space().size(), 64u * 1024);
}

class FrameSocketTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_ends), 0); }
  void TearDown() override {
    for (int fd : m_ends)
      if (fd >= 0) close(fd);
  }
  // The end a FrameSocket takes over.
  int take(int i) { return std::exchange(m_ends[i], -1); }
  int m_ends[2] = {-1, -1};
};

TEST_F(FrameSocketTest, FramesArriveInOrderAlsoWhenTheSocketIsFull) {
  Received a, b;
  FrameSocket left(take(0), recordInto(a, 16 << 20));
  FrameSocket right(take(1), recordInto(b, 16 << 20));
  // Far more than the socket's buffer: most of it waits for room.
  const std::string big(8 << 20, 'z');
  std::vector<std::string> sent;
  for (std::uint64_t n = 1; n <= 50; ++n) {
    sent.push_back(n == 25 ? big : "frame " + std::to_string(n));
    ASSERT_TRUE(left.send(n, sent.back()));
  }
  ASSERT_TRUE(right.send(99, "back"));
  ASSERT_TRUE(pumpUntil([&] { return b.frames.size() == 50 && a.frames.size() == 1; }, 20s));
  for (std::uint64_t n = 1; n <= 50; ++n) {
    EXPECT_EQ(b.frames[n - 1].first, n);
    EXPECT_EQ(b.frames[n - 1].second, sent[n - 1]) << n;
  }
  EXPECT_EQ(a.frames[0], (std::pair<std::uint64_t, std::string>{99, "back"}));
  EXPECT_EQ(a.closed + b.closed, 0);
}

TEST_F(FrameSocketTest, APeerThatLiesOrLeavesEndsOnlyItsOwnFramesAndTheConnection) {
  Received got;
  FrameSocket socket(take(0), recordInto(got, 1024));
  const int peer = m_ends[1];
  const std::string lies = frame(1, std::string(5000, 'x')) + frame(2, "fine");
  ASSERT_EQ(write(peer, lies.data(), lies.size()), static_cast<ssize_t>(lies.size()));
  // A header cut short, then the peer goes away.
  ASSERT_EQ(write(peer, "\x05\x00\x00", 3), 3);
  close(take(1));
  ASSERT_TRUE(pumpUntil([&] { return got.closed == 1; }, 5s));
  EXPECT_EQ(got.oversized, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 5000}}));
  ASSERT_EQ(got.frames.size(), 1u);
  EXPECT_EQ(got.frames[0].second, "fine");
  EXPECT_FALSE(socket.isOpen());
  EXPECT_FALSE(socket.send(3, "nobody listens"));
  pumpFor(20ms);
  EXPECT_EQ(got.closed, 1);
}

TEST_F(FrameSocketTest, ACallbackMayDestroyItsOwnSocket) {
  auto socket = std::make_unique<FrameSocket>(take(0), FrameSocket::Callbacks{});
  int frames = 0;
  FrameSocket::Callbacks callbacks;
  callbacks.onFrame = [&](std::uint64_t, std::string) {
    ++frames;
    socket.reset();
  };
  socket->setCallbacks(std::move(callbacks));
  // Several frames in one read: none is delivered after the socket is gone.
  const std::string three = frame(1, "a") + frame(2, "b") + frame(3, "c");
  ASSERT_EQ(write(m_ends[1], three.data(), three.size()), static_cast<ssize_t>(three.size()));
  ASSERT_TRUE(pumpUntil([&] { return !socket; }, 5s));
  pumpFor(20ms);
  EXPECT_EQ(frames, 1);
  // Its end is closed (with frames unread, so the peer sees a reset).
  char byte;
  const ssize_t got = recv(m_ends[1], &byte, 1, MSG_DONTWAIT);
  EXPECT_TRUE(got == 0 || (got < 0 && errno == ECONNRESET)) << got;

  // And from onClosed.
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  auto second = std::make_unique<FrameSocket>(ends[0], FrameSocket::Callbacks{});
  FrameSocket::Callbacks closing;
  closing.onClosed = [&] { second.reset(); };
  second->setCallbacks(std::move(closing));
  close(ends[1]);
  ASSERT_TRUE(pumpUntil([&] { return !second; }, 5s));
}

}  // namespace
