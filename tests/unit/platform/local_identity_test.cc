// The local server's identity: generated once per installation in the form
// the server and the web view expect, kept owner-only, reused, replaced when
// it can no longer be trusted; a given identity is used as it is.
#include "app/platform/net/local_identity.h"

#include <gio/gio.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/run_program.h"

namespace lumbra {
namespace {

namespace fs = std::filesystem;
using lumbra::testing::readText;
using lumbra::testing::runProgram;
using lumbra::testing::writeText;
using ::testing::HasSubstr;

const std::string kOpenssl = LUMBRA_OPENSSL_PROGRAM;

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

X509Ptr certificateOf(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  return X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

KeyPtr keyOf(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  return KeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

std::string pemOf(X509* cert) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_X509(bio.get(), cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

// A self-signed certificate for `key` with the given name and validity, to
// stand for identities this program would never keep.
std::string certificateFor(const std::string& keyPem, const char* commonName, const char* altNames, long notBefore,
                           long notAfter) {
  auto key = keyOf(keyPem);
  X509Ptr cert(X509_new());
  X509_set_version(cert.get(), X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 7);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), notBefore);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), notAfter);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), key.get());
  if (altNames) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, altNames);
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  X509_sign(cert.get(), key.get(), EVP_sha256());
  return pemOf(cert.get());
}

mode_t modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

std::vector<std::string> altNamesOf(X509* cert) {
  std::vector<std::string> names;
  auto* general = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; general && i < sk_GENERAL_NAME_num(general); ++i) {
    const GENERAL_NAME* n = sk_GENERAL_NAME_value(general, i);
    if (n->type == GEN_DNS) {
      names.push_back("DNS:" + std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(n->d.dNSName)),
                                           static_cast<std::size_t>(ASN1_STRING_length(n->d.dNSName))));
    } else if (n->type == GEN_IPADD) {
      const unsigned char* ip = ASN1_STRING_get0_data(n->d.iPAddress);
      if (ASN1_STRING_length(n->d.iPAddress) == 4)
        names.push_back("IP:" + std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) +
                        "." + std::to_string(ip[3]));
    } else {
      names.push_back("other");
    }
  }
  GENERAL_NAMES_free(general);
  return names;
}

class LocalIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override { m_dir = lumbra::testing::freshDirectory("identity") / "app.lumbra.Shell"; }
  fs::path file() const { return m_dir / LocalIdentity::kFileName; }

  fs::path m_dir;
};

TEST_F(LocalIdentityTest, GeneratedCertificateHasTheServersForm) {
  auto identity = LocalIdentity::generate();
  EXPECT_EQ(identity.source(), LocalIdentity::Source::Generated);
  auto cert = certificateOf(identity.certificatePem());
  ASSERT_TRUE(cert);

  EXPECT_EQ(X509_get_version(cert.get()), X509_VERSION_3);
  char subject[256];
  X509_NAME_oneline(X509_get_subject_name(cert.get()), subject, sizeof subject);
  EXPECT_STREQ(subject, "/CN=localhost");
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(cert.get()), X509_get_issuer_name(cert.get())), 0);
  EXPECT_THAT(altNamesOf(cert.get()), ::testing::ElementsAre("DNS:localhost", "IP:127.0.0.1"));

  int days = 0, seconds = 0;
  ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(cert.get()), X509_get0_notAfter(cert.get())), 1);
  EXPECT_EQ(days, 36500);
  EXPECT_EQ(seconds, 0);
  EXPECT_LE(X509_cmp_current_time(X509_get0_notBefore(cert.get())), 0);  // valid from now on
  EXPECT_EQ(X509_get_ext_by_NID(cert.get(), NID_basic_constraints, -1) >= 0, true);
  EXPECT_EQ(X509_check_ca(cert.get()), 0) << "a server certificate must not be an authority";

  EVP_PKEY* publicKey = X509_get0_pubkey(cert.get());
  EXPECT_EQ(EVP_PKEY_get_base_id(publicKey), EVP_PKEY_RSA);
  EXPECT_EQ(EVP_PKEY_get_bits(publicKey), 2048);
  EXPECT_EQ(X509_verify(cert.get(), publicKey), 1) << "self-signed";
  const ASN1_INTEGER* serial = X509_get0_serialNumber(cert.get());
  EXPECT_GE(ASN1_STRING_length(serial), 8);

  // Unencrypted PKCS#8, and the key of this certificate.
  EXPECT_THAT(identity.privateKeyPem(), ::testing::StartsWith("-----BEGIN PRIVATE KEY-----\n"));
  EXPECT_THAT(identity.privateKeyPem(), ::testing::Not(HasSubstr("ENCRYPTED")));
  auto key = keyOf(identity.privateKeyPem());
  ASSERT_TRUE(key);
  EXPECT_EQ(X509_check_private_key(cert.get(), key.get()), 1);

  // The DER is the certificate's, and the fingerprint is what openssl prints.
  const unsigned char* der = identity.certificateDer().data();
  X509Ptr fromDer(d2i_X509(nullptr, &der, static_cast<long>(identity.certificateDer().size())));
  ASSERT_TRUE(fromDer);
  EXPECT_EQ(X509_cmp(fromDer.get(), cert.get()), 0);
  auto pemFile = m_dir.parent_path() / "cert.pem";
  writeText(pemFile, identity.certificatePem());
  auto printed = runProgram({kOpenssl, "x509", "-in", pemFile.string(), "-noout", "-fingerprint", "-sha256"});
  ASSERT_EQ(printed.exitCode, 0);
  EXPECT_THAT(printed.output, HasSubstr("=" + identity.sha256Fingerprint() + "\n"));

  // Two identities never share a key or a serial.
  auto other = LocalIdentity::generate();
  EXPECT_NE(other.privateKeyPem(), identity.privateKeyPem());
  EXPECT_NE(ASN1_INTEGER_cmp(X509_get0_serialNumber(certificateOf(other.certificatePem()).get()), serial), 0);
}

TEST_F(LocalIdentityTest, TheTlsLibrariesOfTheShellAcceptIt) {
  auto identity = LocalIdentity::generate();
  // GLib's TLS backend, as the local server and the HTTP client load it.
  const std::string both = identity.certificatePem() + identity.privateKeyPem();
  GError* error = nullptr;
  GTlsCertificate* certificate = g_tls_certificate_new_from_pem(both.c_str(), -1, &error);
  ASSERT_TRUE(certificate) << (error ? error->message : "");
  g_object_unref(certificate);

  // OpenSSL, taking the certificate as the one trusted for "localhost".
  auto pemFile = m_dir.parent_path() / "trusted.pem";
  writeText(pemFile, identity.certificatePem());
  auto verified = runProgram({kOpenssl, "verify", "-x509_strict", "-purpose", "sslserver", "-verify_hostname",
                              "localhost", "-verify_ip", "127.0.0.1", "-CAfile", pemFile.string(), pemFile.string()});
  EXPECT_EQ(verified.exitCode, 0) << verified.output;
}

TEST_F(LocalIdentityTest, FirstStartGeneratesLaterStartsReuse) {
  ::umask(0);  // the file's mode must not depend on the umask
  auto first = LocalIdentity::loadOrCreate(m_dir);
  ::umask(022);
  EXPECT_EQ(first.source(), LocalIdentity::Source::Generated);
  EXPECT_EQ(first.replacedReason(), "");
  EXPECT_EQ(first.storeError(), "");
  ASSERT_TRUE(fs::is_regular_file(file()));
  EXPECT_EQ(modeOf(file()), 0600u);
  // Nothing but the identity file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1);

  auto second = LocalIdentity::loadOrCreate(m_dir);
  EXPECT_EQ(second.source(), LocalIdentity::Source::Stored);
  EXPECT_EQ(second.sha256Fingerprint(), first.sha256Fingerprint());
  EXPECT_EQ(second.certificateDer(), first.certificateDer());
  EXPECT_EQ(second.certificatePem(), first.certificatePem());
  EXPECT_EQ(second.privateKeyPem(), first.privateKeyPem());
  EXPECT_EQ(modeOf(file()), 0600u);
}

TEST_F(LocalIdentityTest, AnUmaskThatHidesTheFileFromItsOwnerDoesNotLockItOut) {
  ::umask(0277);
  auto first = LocalIdentity::loadOrCreate(m_dir);
  ::umask(022);
  EXPECT_EQ(first.storeError(), "");
  EXPECT_EQ(modeOf(file()), 0600u);
  EXPECT_EQ(LocalIdentity::loadOrCreate(m_dir).source(), LocalIdentity::Source::Stored);
}

TEST_F(LocalIdentityTest, AnIdentityThatCannotBeTrustedIsReplaced) {
  const auto good = LocalIdentity::loadOrCreate(m_dir);
  const auto stranger = LocalIdentity::generate();
  const std::string goodText = readText(file());
  const std::string& key = good.privateKeyPem();
  const auto elsewhere = m_dir.parent_path() / "elsewhere.pem";

  struct Case {
    const char* what;
    std::function<void()> damage;
    const char* reason;
  } cases[] = {
      {"empty", [&] { writeText(file(), ""); }, "holds no certificate"},
      {"garbage", [&] { writeText(file(), "\x01\x02 not a pem file at all"); }, "holds no certificate"},
      {"cut in half", [&] { writeText(file(), goodText.substr(0, goodText.size() / 2)); }, "holds no private key"},
      {"key cut short", [&] { writeText(file(), goodText.substr(0, goodText.size() - 200)); }, "holds no private key"},
      {"certificate only", [&] { writeText(file(), good.certificatePem()); }, "holds no private key"},
      {"key only", [&] { writeText(file(), key); }, "holds no certificate"},
      {"another identity's key", [&] { writeText(file(), good.certificatePem() + stranger.privateKeyPem()); },
       "not a pair"},
      {"expired",
       [&] { writeText(file(), certificateFor(key, "localhost", "DNS:localhost,IP:127.0.0.1", -7200, -3600) + key); },
       "expired"},
      {"not for localhost",
       [&] { writeText(file(), certificateFor(key, "example.org", "DNS:example.org", 0, 86400) + key); },
       "not for localhost"},
      {"open to the group", [&] { fs::permissions(file(), fs::perms(0640)); }, "mode 0640"},
      {"open to everyone", [&] { fs::permissions(file(), fs::perms(0644)); }, "mode 0644"},
      {"a named pipe",
       [&] {
         fs::remove(file());
         ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
       },
       "not a regular file"},
      {"a symbolic link",
       [&] {
         writeText(elsewhere, goodText);
         fs::permissions(elsewhere, fs::perms(0600));
         fs::remove(file());
         fs::create_symlink(elsewhere, file());
       },
       "symbolic link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
    writeText(file(), goodText);
    fs::permissions(file(), fs::perms(0600));
    c.damage();

    auto replaced = LocalIdentity::loadOrCreate(m_dir);
    EXPECT_EQ(replaced.source(), LocalIdentity::Source::Generated);
    EXPECT_THAT(replaced.replacedReason(), HasSubstr(c.reason));
    EXPECT_EQ(replaced.storeError(), "");
    EXPECT_NE(replaced.sha256Fingerprint(), good.sha256Fingerprint());
    EXPECT_EQ(modeOf(file()), 0600u);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file())));

    auto again = LocalIdentity::loadOrCreate(m_dir);
    EXPECT_EQ(again.source(), LocalIdentity::Source::Stored);
    EXPECT_EQ(again.sha256Fingerprint(), replaced.sha256Fingerprint());
  }
  // The symbolic link was replaced, not followed.
  EXPECT_EQ(readText(elsewhere), goodText);
}

TEST_F(LocalIdentityTest, AnIdentityThatCannotBeStoredStillServesThisRun) {
  fs::create_directories(m_dir.parent_path());
  writeText(m_dir, "a file where the data directory should be");
  auto identity = LocalIdentity::loadOrCreate(m_dir);
  EXPECT_EQ(identity.source(), LocalIdentity::Source::Generated);
  EXPECT_NE(identity.storeError(), "");
  EXPECT_TRUE(certificateOf(identity.certificatePem()));
}

TEST_F(LocalIdentityTest, AGivenIdentityIsUsedAsItIs) {
  const auto made = LocalIdentity::generate();
  const auto other = LocalIdentity::generate();
  // A chain: the server's certificate first, then another one.
  const std::string chain = made.certificatePem() + other.certificatePem();
  auto given = LocalIdentity::fromPem(chain, made.privateKeyPem());
  EXPECT_EQ(given.source(), LocalIdentity::Source::Given);
  EXPECT_EQ(given.certificatePem(), chain);
  EXPECT_EQ(given.privateKeyPem(), made.privateKeyPem());
  EXPECT_EQ(given.certificateDer(), made.certificateDer());
  EXPECT_EQ(given.sha256Fingerprint(), made.sha256Fingerprint());
  // Nothing is written for a given identity.
  EXPECT_FALSE(fs::exists(m_dir));

  // An encrypted key is refused rather than asked a pass phrase for.
  auto keyFile = m_dir.parent_path() / "key.pem";
  auto encryptedFile = m_dir.parent_path() / "encrypted.pem";
  writeText(keyFile, made.privateKeyPem());
  ASSERT_EQ(runProgram({kOpenssl, "pkcs8", "-topk8", "-in", keyFile.string(), "-out", encryptedFile.string(),
                        "-passout", "pass:secret"})
                .exitCode,
            0);
  const std::pair<std::string, std::string> refused[] = {
      {made.certificatePem(), other.privateKeyPem()},
      {"not a certificate", made.privateKeyPem()},
      {made.certificatePem(), "not a key"},
      {made.certificatePem(), readText(encryptedFile)},
      {"", ""},
  };
  for (const auto& [cert, key] : refused) EXPECT_THROW(LocalIdentity::fromPem(cert, key), std::runtime_error);
}

}  // namespace
}  // namespace lumbra
