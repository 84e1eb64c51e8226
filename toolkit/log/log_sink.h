// Where the Logger's lines go. The process has one log, so there is one sink
// for the whole process; the composition root installs the log store as that
// sink before anything else runs. Until then, and in programs that install
// none, lines are dropped.
#pragma once

#include <string>

namespace lumbra {

class LogSink {
 public:
  virtual ~LogSink() = default;
  // Takes one formatted line (without "\n"). Called from any thread; must
  // not throw and must not wait for disk.
  virtual void append(std::string line) noexcept = 0;
};

// Installs `sink` (null uninstalls). The sink must outlive its installation.
void installLogSink(LogSink* sink) noexcept;
LogSink* installedLogSink() noexcept;

}  // namespace lumbra
