// The demo platform program on the build's demo port, which the build's
// default configuration mirror names: what the built shell loads its course
// from in tests that start the real program. Only one can listen at a time,
// so the tests that use it take turns (RESOURCE_LOCK in tests/CMakeLists.txt).
#pragma once

#include <string>

#include "support/spawned_program.h"

namespace lumbra::test {

class DemoPlatformProcess {
 public:
  DemoPlatformProcess();
  ~DemoPlatformProcess();
  DemoPlatformProcess(const DemoPlatformProcess&) = delete;
  DemoPlatformProcess& operator=(const DemoPlatformProcess&) = delete;

  // Listening; false when it could not start (its port taken, for one).
  bool ready() const { return m_ready; }
  std::string log() const { return m_process.errors() + m_process.output(); }

 private:
  SpawnedProgram m_process;
  bool m_ready = false;
};

}  // namespace lumbra::test
