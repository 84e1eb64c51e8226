/*
 * Collects log lines under a mutex, so one thread can log while another reads, and supplies the
 * shared identity as PEM texts.
 */
#include "support/transport_log_capture.h"

#include "support/test_identity.h"

namespace lumbra::testing {

TransportLogSink TransportLogCapture::sink() {
  return [this](TransportLogLevel level, std::string message) {
    std::lock_guard lock(m_mutex);
    m_lines.emplace_back(level, std::move(message));
  };
}

std::vector<std::pair<TransportLogLevel, std::string>> TransportLogCapture::lines() {
  std::lock_guard lock(m_mutex);
  // Copied under the lock; lines logged later do not change the caller's list.
  return m_lines;
}

std::size_t TransportLogCapture::count(std::string_view part) {
  std::lock_guard lock(m_mutex);
  std::size_t n = 0;
  for (const auto& [level, text] : m_lines)
    if (text.find(part) != std::string::npos) ++n;
  return n;
}

TlsIdentityPem transportTestIdentity() { return {testIdentity().certificatePem(), testIdentity().privateKeyPem()}; }

}  // namespace lumbra::testing
