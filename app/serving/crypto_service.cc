/*
 * Encrypts strings and JSON to base64 with AES-256-CBC and reverses it. init() must finish first:
 * it derives the key and IV from the build's passphrase, and until then the encrypting and
 * decrypting methods throw. Text passes through the cipher and then base64 on the way out, and the
 * reverse on the way in, with checks between the steps.
 */
#include "app/serving/crypto_service.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <stdexcept>

#include "app/core/logger.h"
#include "app/serving/base64.h"
#include "app/serving/openssl_util.h"
#include "app/serving/utf8.h"
#include "lumbra/build_settings.h"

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
    // A leading '~' lists bits to switch off, so bit 57 set means masked; without it the value
    // replaces the detected flags, so bit 57 clear means masked. For example, "~0x200000000000000"
    // turns AES-NI off. The result feeds just the name given by aesImplementation().
    const bool masked = cap[0] == '~';
    unsigned long long value = std::strtoull(masked ? cap + 1 : cap, nullptr, 0);
    const unsigned long long bit = 1ull << 57;
    if (masked ? (value & bit) != 0 : (value & bit) == 0) return false;
  }
  return true;
#else
  return false;
#endif
}

std::string runCbc(const unsigned char* key, const unsigned char* iv, std::string_view input, bool encrypt) {
  const EVP_CIPHER* cipher = openssl::aes256Cbc();
  if (!cipher) throw std::runtime_error("AES-256-CBC is not available");
  openssl::CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_CipherInit_ex2(ctx.get(), cipher, key, iv, encrypt ? 1 : 0, nullptr) != 1)
    throw std::runtime_error(openssl::lastError("Cannot set up AES-256-CBC"));
  // Padding adds 1 to 16 bytes, so one spare block is enough: 16 bytes of input encrypt to 32, and
  // 20 also to 32. The string is cut to the real length afterwards.
  std::string out(input.size() + 16, '\0');
  int written = 0, tail = 0;
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_CipherUpdate(ctx.get(), dst, &written, reinterpret_cast<const unsigned char*>(input.data()),
                       static_cast<int>(input.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), dst + written, &tail) != 1)
    throw std::runtime_error(openssl::lastError(encrypt ? "Encryption failed" : "Decryption failed"));
  out.resize(static_cast<std::size_t>(written + tail));
  return out;
}
}  // namespace

CryptoService& CryptoService::instance() {
  // Never deleted, so the service stays usable while other static objects are destroyed at exit.
  static CryptoService* service = new CryptoService();
  return *service;
}

async::Task<void> CryptoService::init() {
  kLog.info("Initializing...");
  if (m_initialised) co_return;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  const auto pass = build::kCryptoPassphrase;
  if (!EVP_Digest(pass.data(), pass.size(), digest, nullptr, EVP_sha256(), nullptr))
    throw std::runtime_error(openssl::lastError("SHA-256 failed"));
  static constexpr char kHex[] = "0123456789abcdef";
  char hex[64];
  for (int i = 0; i < 32; ++i) {
    hex[2 * i] = kHex[digest[i] >> 4];
    hex[2 * i + 1] = kHex[digest[i] & 15];
  }
  // The hex characters themselves are the key and IV bytes, not their decoded value.
  for (int i = 0; i < 32; ++i) m_key[i] = static_cast<unsigned char>(hex[i]);
  // Of the 64 hex characters, 0 to 31 form the key and 32 to 47 the IV; the rest are unused.
  // Changing this split or the passphrase makes earlier output undecryptable.
  for (int i = 0; i < 16; ++i) m_iv[i] = static_cast<unsigned char>(hex[32 + i]);
  // Set last, so an init() that throws leaves the service uninitialised and can be called again.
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
  return base64Encode(runCbc(m_key, m_iv, text, true));
}

std::string CryptoService::decryptString(std::string_view base64) const {
  requireInit();
  std::string bytes = base64Decode(base64);
  // Empty input passes this test but fails in the cipher's final step, which needs a padding
  // block.
  if (bytes.size() % 16 != 0) throw std::runtime_error("Encrypted data is not a whole number of blocks");
  std::string text = runCbc(m_key, m_iv, bytes, false);
  // A wrong key can by chance yield valid padding, so the resulting text is checked too.
  if (!isValidUtf8(text)) throw std::runtime_error("Decrypted data is not valid UTF-8");
  return text;
}

std::string CryptoService::encryptJson(const Json& value) const {
  requireInit();
  return encryptString(value.dump());
}

// Errors from decryptString and from the JSON parser both reach the caller.
Json CryptoService::decryptJson(std::string_view base64) const { return Json::parse(decryptString(base64)); }

}  // namespace lumbra
