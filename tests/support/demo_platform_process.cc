/*
 * Starts the demo platform program, waits up to 30 seconds for its configuration line, and
 * terminates it on destruction.
 */
#include "support/demo_platform_process.h"

#include <chrono>

namespace lumbra::test {

using namespace std::chrono_literals;

DemoPlatformProcess::DemoPlatformProcess() : m_process({binaryDir() + "/tools/demo_platform/lumbra-demo-platform"}) {
  m_ready = m_process.waitForOutput("configuration:", 30s);
}

DemoPlatformProcess::~DemoPlatformProcess() { m_process.terminate(); }

}  // namespace lumbra::test
