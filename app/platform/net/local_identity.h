// The TLS identity of the local server: its certificate and private key as
// PEM, the certificate's DER form and fingerprint, and the same as GIO's TLS
// certificates: the server presents one, and the web view and the HTTP client
// trust exactly the other, for the loopback names only. Everything that
// serves or trusts the local server reads it from here, never from PEM text
// of its own.
//
// An identity is either given (PEM texts from the build settings) or this
// installation's own: generated at its first start and kept in one file
// under the application's data directory, readable by its owner only, and
// reused on every later start. A kept identity that cannot be trusted any
// more (unreadable, damaged, certificate and key not a pair, expired, not
// for localhost, readable by others) is replaced by a new one.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "toolkit/gobject/gref.h"

namespace lumbra {

class LocalIdentity {
 public:
  enum class Source {
    Given,      // PEM texts handed in
    Stored,     // read back from the identity file
    Generated,  // made on this start (first start, or the file had to be replaced)
  };

  // The file inside the data directory that holds certificate and key.
  static constexpr const char* kFileName = "local-server-identity.pem";

  // The given certificate (a chain is allowed: its first certificate is the
  // server's) and private key, used as they are. Throws std::runtime_error
  // when either does not parse or the key does not belong to the certificate.
  static LocalIdentity fromPem(std::string certificatePem, std::string privateKeyPem);

  // This installation's identity under `dataDir` (created when missing).
  // Generating takes a noticeable time (an RSA key), so callers run it off
  // the UI thread. When the new identity cannot be stored, it still serves
  // this run and storeError() says why; throws std::runtime_error only when
  // no identity can be made at all.
  static LocalIdentity loadOrCreate(const std::filesystem::path& dataDir);

  // A new self-signed identity in memory: CN and SAN "localhost", SAN IP
  // 127.0.0.1, RSA 2048, valid 36,500 days, the key as unencrypted PKCS#8.
  static LocalIdentity generate();

  const std::string& certificatePem() const { return m_certificatePem; }
  const std::string& privateKeyPem() const { return m_privateKeyPem; }
  // The server certificate (the first of a given chain) in DER.
  const std::vector<std::uint8_t>& certificateDer() const { return m_certificateDer; }
  // SHA-256 of the DER as upper-case hexadecimal pairs joined by ":", the
  // form `openssl x509 -fingerprint -sha256` prints.
  std::string sha256Fingerprint() const;
  // The certificate (chain) without its key: what a client trusts.
  GTlsCertificate* certificate() const { return m_certificate.get(); }
  // Certificate and private key together: what a server built on GIO's TLS presents.
  GTlsCertificate* serverCertificate() const { return m_serverCertificate.get(); }

  Source source() const { return m_source; }
  // The file the identity is kept in; empty for a given identity and for one
  // that could not be stored. It holds the private key: nothing may serve it.
  const std::filesystem::path& file() const { return m_file; }
  // Why a kept identity file was replaced (empty when it was not).
  const std::string& replacedReason() const { return m_replacedReason; }
  // Why a generated identity could not be stored (empty when it was).
  const std::string& storeError() const { return m_storeError; }

 private:
  LocalIdentity() = default;
  // Makes the GIO forms once the PEM texts are set; throws when GIO cannot read them.
  void makeTlsCertificates();

  std::string m_certificatePem;
  std::string m_privateKeyPem;
  std::vector<std::uint8_t> m_certificateDer;
  gobject::GRef<GTlsCertificate> m_certificate;
  gobject::GRef<GTlsCertificate> m_serverCertificate;
  Source m_source = Source::Given;
  std::filesystem::path m_file;
  std::string m_replacedReason;
  std::string m_storeError;
};

}  // namespace lumbra
