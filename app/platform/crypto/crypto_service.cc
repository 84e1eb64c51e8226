/*
 * Guards string and JSON encryption behind a one-time key derivation. init() fills the key set
 * that the encrypt and decrypt calls share, and requireInit() turns away use before that. JSON
 * travels through the string path as its dumped text. The CPU probe only chooses the name that is
 * logged and reported, not the cipher that runs.
 */
#include "app/platform/crypto/crypto_service.h"

#include <cstdlib>
#include <stdexcept>

#include "lumbra/build_settings.h"
#include "toolkit/log/logger.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace lumbra {

namespace {
const Logger kLog("Crypto");

constexpr const char* kNotInitialised =
    "CryptoService not initialized. Call await CryptoService.instance.init() first.";

// OpenSSL picks AES-NI by itself when the CPU has it, unless the
// OPENSSL_ia32cap variable masks it (bit 57 of the first word is the
// AES-NI flag, CPUID.1:ECX bit 25).
bool aesNiInUse() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || !(ecx & (1u << 25))) return false;
  if (const char* cap = std::getenv("OPENSSL_ia32cap")) {
    // A leading '~' lists bits to switch off, while a plain value lists the bits left on, so the
    // test flips: "~0x200000000000000" has bit 57 set and reports software AES, and the same
    // number without '~' reports AES-NI.
    const bool masked = cap[0] == '~';
    const unsigned long long value = std::strtoull(masked ? cap + 1 : cap, nullptr, 0);
    const unsigned long long bit = 1ull << 57;
    if (masked ? (value & bit) != 0 : (value & bit) == 0) return false;
  }
  return true;
#else
  return false;
#endif
}
}  // namespace

async::Task<void> CryptoService::init() {
  kLog.info("Initializing...");
  if (m_initialised) co_return;
  m_keys = deriveCbcKey(build::kCryptoPassphrase);
  // Set only after the derivation, so an exception there leaves the service refusing work.
  m_initialised = true;
  kLog.success("Initialized (" + aesImplementation() + ")");
}

std::string CryptoService::aesImplementation() const {
  return aesNiInUse() ? "OpenSSL AES-NI" : "OpenSSL software AES";
}

void CryptoService::requireInit() const {
  if (!m_initialised) throw std::logic_error(kNotInitialised);
}

std::string CryptoService::encryptString(std::string_view text) const {
  requireInit();
  return cbcEncryptToBase64(m_keys, text);
}

std::string CryptoService::decryptString(std::string_view base64) const {
  requireInit();
  return cbcDecryptFromBase64(m_keys, base64);
}

std::string CryptoService::encryptJson(const Json& value) const {
  requireInit();
  return encryptString(value.dump());
}

Json CryptoService::decryptJson(std::string_view base64) const { return Json::parse(decryptString(base64)); }

}  // namespace lumbra
