// Encryption of what the shell keeps on disk for itself (store records, log
// files): AES-256-CBC with PKCS#7 padding, key and IV derived once from the
// pass phrase build setting. Not used for media (see stream_sessions.h).
#pragma once

#include <string>
#include <string_view>

#include "app/platform/crypto/aes_cbc.h"
#include "base/json.h"
#include "toolkit/async/task.h"

namespace lumbra {

class CryptoService {
 public:
  // Logs "Initializing..." on every call; derives key and IV once.
  async::Task<void> init();
  bool initialised() const { return m_initialised; }

  // All of these throw std::logic_error with the "not initialized" text
  // before init, and std::runtime_error on bad input.
  std::string encryptString(std::string_view text) const;
  std::string decryptString(std::string_view base64) const;
  std::string encryptJson(const Json& value) const;
  Json decryptJson(std::string_view base64) const;

  // Name of the AES implementation in use (for example "OpenSSL AES-NI").
  std::string aesImplementation() const;

 private:
  void requireInit() const;

  bool m_initialised = false;
  CbcKey m_keys;
};

}  // namespace lumbra
