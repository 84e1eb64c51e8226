// Keeps the transport's log lines for a test to look at.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/server/https_server.h"

namespace lumbra::testing {

class TransportLogCapture {
 public:
  // A sink writing here; the capture must outlive the server.
  TransportLogSink sink();
  std::vector<std::pair<TransportLogLevel, std::string>> lines();
  // Lines containing `part`.
  std::size_t count(std::string_view part);

 private:
  std::mutex m_mutex;
  std::vector<std::pair<TransportLogLevel, std::string>> m_lines;
};

// The tests' local server identity (testIdentity()) as PEM texts.
TlsIdentityPem transportTestIdentity();

}  // namespace lumbra::testing
