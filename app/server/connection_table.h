// The open connections of one serving thread, least recently active first.
// The idle sweep, the handshake deadline and the shedding of idle
// connections at the connection limit decide on what this table holds;
// times are passed in, so the rules are tested without waiting.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <list>
#include <vector>

namespace lumbra {

enum class ConnectionPhase {
  Silent,     // accepted, nothing received yet
  Handshake,  // the client's first bytes arrived; TLS is being set up
  Waiting,    // ready for a request (after the handshake or an answer)
  Answering,  // a response is being written
  Closing,    // the last answer is out; the server is letting the client go
};

struct ConnectionDeadlines {
  // Longest stay in Silent or Waiting, and longest time an answer may make
  // no progress (a client that stopped reading).
  std::chrono::milliseconds idle{60'000};
  // Longest stay in Handshake or Closing.
  std::chrono::milliseconds handshake{5'000};
};

template <class Connection>
class ConnectionTable {
 public:
  using Clock = std::chrono::steady_clock;

 private:
  struct Entry {
    Connection* connection;
    ConnectionPhase phase;
    Clock::time_point since;
  };

 public:
  using Handle = typename std::list<Entry>::iterator;

  explicit ConnectionTable(ConnectionDeadlines deadlines) : m_deadlines(deadlines) {}

  Handle add(Connection* connection, Clock::time_point now) {
    return m_entries.insert(m_entries.end(), Entry{connection, ConnectionPhase::Silent, now});
  }
  void remove(Handle handle) { m_entries.erase(handle); }

  // Moves the connection to `phase` as of `now`; it becomes the most
  // recently active one.
  void enter(Handle handle, ConnectionPhase phase, Clock::time_point now) {
    handle->phase = phase;
    handle->since = now;
    m_entries.splice(m_entries.end(), m_entries, handle);
  }
  // Progress within the same phase (a chunk of an answer written).
  void touch(Handle handle, Clock::time_point now) { enter(handle, handle->phase, now); }

  ConnectionPhase phase(Handle handle) const { return handle->phase; }
  std::size_t size() const { return m_entries.size(); }

  // The least recently active connection that waits on its client (silent,
  // in its handshake, or between requests): the one to close when a new
  // client needs room. Null when every connection is answering or closing.
  Connection* leastRecentlyUsedIdle() const {
    for (const Entry& e : m_entries)
      if (e.phase == ConnectionPhase::Silent || e.phase == ConnectionPhase::Handshake ||
          e.phase == ConnectionPhase::Waiting)
        return e.connection;
    return nullptr;
  }

  // Connections waiting on their client (silent or between requests) since
  // `before` or earlier, least recently active first.
  template <class Visit>
  void forEachWaitingSince(Clock::time_point before, Visit&& visit) const {
    for (const Entry& e : m_entries) {
      if (e.since > before) break;
      if (e.phase == ConnectionPhase::Waiting || e.phase == ConnectionPhase::Silent) visit(e.connection);
    }
  }

  // Connections that have been in their phase for longer than it allows.
  std::vector<Connection*> expired(Clock::time_point now) const {
    std::vector<Connection*> out;
    const auto shortest = std::min(m_deadlines.idle, m_deadlines.handshake);
    for (const Entry& e : m_entries) {
      const auto age = now - e.since;
      if (age < shortest) break;  // everything after is younger still
      if (age >= deadlineOf(e.phase)) out.push_back(e.connection);
    }
    return out;
  }

  // Every connection, least recently active first.
  std::vector<Connection*> all() const {
    std::vector<Connection*> out;
    out.reserve(m_entries.size());
    for (const Entry& e : m_entries) out.push_back(e.connection);
    return out;
  }

 private:
  std::chrono::milliseconds deadlineOf(ConnectionPhase phase) const {
    return phase == ConnectionPhase::Handshake || phase == ConnectionPhase::Closing ? m_deadlines.handshake
                                                                                    : m_deadlines.idle;
  }

  ConnectionDeadlines m_deadlines;
  std::list<Entry> m_entries;  // least recently active first
};

}  // namespace lumbra
