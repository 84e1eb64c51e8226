// The shell's own trust in the system's authorities: chains from a test
// authority in a hashed directory, verified alone and end to end through an
// HTTPS request, and every way a chain can fail.
#include "app/platform/net/system_trust.h"

#include <gio/gio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/platform/net/app_dio.h"
#include "support/pump_loop.h"
#include "support/test_http_server.h"

namespace fs = std::filesystem;
using namespace lumbra;
using namespace lumbra::test;

namespace {

// What `write` puts into a memory BIO, as text.
template <typename Write>
std::string written(Write write) {
  BIO* bio = BIO_new(BIO_s_mem());
  write(bio);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return text;
}

struct Issued {
  X509* cert = nullptr;
  EVP_PKEY* key = nullptr;
  std::string pem() const {
    return written([&](BIO* bio) { PEM_write_bio_X509(bio, cert); });
  }
  std::string keyPem() const {
    return written([&](BIO* bio) { PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr); });
  }
};

struct Spec {
  std::string name;
  bool ca = false;
  std::string sans;                    // "DNS:a,IP:1.2.3.4"; none when empty
  std::string usage = "serverAuth";    // extendedKeyUsage; none when empty
  long fromDays = -1, untilDays = 30;  // validity around now
};

void add(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  ASSERT_NE(ext, nullptr) << value;
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for `spec`, signed by `issuer` (itself when null).
Issued issue(const Spec& spec, const Issued* issuer) {
  static long serial = 1;
  Issued made;
  made.key = EVP_EC_gen("P-256");
  made.cert = X509_new();
  X509_set_version(made.cert, X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(made.cert), serial++);
  X509_gmtime_adj(X509_getm_notBefore(made.cert), spec.fromDays * 86400);
  X509_gmtime_adj(X509_getm_notAfter(made.cert), spec.untilDays * 86400);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(made.cert), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(spec.name.c_str()), -1, -1, 0);
  X509* signer = issuer ? issuer->cert : made.cert;
  X509_set_issuer_name(made.cert, X509_get_subject_name(signer));
  X509_set_pubkey(made.cert, made.key);
  add(made.cert, signer, NID_basic_constraints, spec.ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
  add(made.cert, signer, NID_key_usage,
      spec.ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature,keyEncipherment");
  add(made.cert, signer, NID_subject_key_identifier, "hash");
  if (!spec.sans.empty()) add(made.cert, signer, NID_subject_alt_name, spec.sans);
  if (!spec.usage.empty()) add(made.cert, signer, NID_ext_key_usage, spec.usage);
  X509_sign(made.cert, issuer ? issuer->key : made.key, EVP_sha256());
  return made;
}

// An authority, an intermediate it signed, and the authority's hashed
// directory, made before main(): the tests' services, which main() makes,
// make the process's database, and it must read this directory
// (SSL_CERT_DIR) for the end-to-end test.
struct Authority {
  Authority() {
    root = issue({"Lumbra Test Root", true, "", ""}, nullptr);
    intermediate = issue({"Lumbra Test Intermediate", true, "", ""}, &root);
    char tmpl[] = "/tmp/lumbra-trust.XXXXXX";
    directory = g_mkdtemp(tmpl);
    char hashed[16];
    std::snprintf(hashed, sizeof hashed, "%08lx.0",
                  X509_NAME_hash_ex(X509_get_subject_name(root.cert), nullptr, nullptr, nullptr));
    std::ofstream(fs::path(directory) / hashed) << root.pem();
    bundle = (fs::path(directory) / "bundle.pem").string();
    std::ofstream(bundle) << issue({"Another Root", true, "", ""}, nullptr).pem() << root.pem();
    g_setenv("SSL_CERT_DIR", directory.c_str(), TRUE);
  }
  ~Authority() { fs::remove_all(directory); }
  Issued root, intermediate;
  std::string directory, bundle;  // the bundle: the root after another one
};
const Authority kAuthority;

class SystemTrust : public ::testing::Test {
 protected:
  // The flags for a chain of PEM certificates, leaf first, as a server of
  // `host` (none: no identity).
  GTlsCertificateFlags verify(const std::string& chainPem, const char* host,
                              const char* purpose = G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER,
                              bool fromBundle = false) {
    GError* error = nullptr;
    GTlsCertificate* chain = g_tls_certificate_new_from_pem(chainPem.c_str(), -1, &error);
    EXPECT_NE(chain, nullptr) << (error ? error->message : "");
    g_clear_error(&error);
    if (!chain) return G_TLS_CERTIFICATE_GENERIC_ERROR;
    GSocketConnectable* identity = host ? g_network_address_new(host, 443) : nullptr;
    auto trust = fromBundle ? trustOfBundle(kAuthority.bundle) : trustOfDirectory(kAuthority.directory);
    GTlsCertificateFlags flags = g_tls_database_verify_chain(trust.get(), chain, purpose, identity, nullptr,
                                                             G_TLS_DATABASE_VERIFY_NONE, nullptr, &error);
    g_clear_error(&error);
    if (identity) g_object_unref(identity);
    g_object_unref(chain);
    return flags;
  }

  const Issued& root = kAuthority.root;
  const Issued& intermediate = kAuthority.intermediate;
};

TEST_F(SystemTrust, VouchesForAChainToAnAuthorityOfTheDirectoryOnly) {
  const Issued leaf = issue({"platform.test", false, "DNS:platform.test,DNS:*.cdn.test,IP:127.0.0.1"}, &intermediate);
  const std::string chain = leaf.pem() + intermediate.pem();
  const Issued stranger = issue({"Stranger Root", true, "", ""}, nullptr);
  const Issued strangersLeaf = issue({"platform.test", false, "DNS:platform.test"}, &stranger);
  const Issued selfSigned = issue({"platform.test", false, "DNS:platform.test"}, nullptr);
  const Issued expired = issue({"platform.test", false, "DNS:platform.test", "serverAuth", -30, -1}, &intermediate);
  const Issued early = issue({"platform.test", false, "DNS:platform.test", "serverAuth", 1, 30}, &intermediate);
  const Issued clientOnly = issue({"platform.test", false, "DNS:platform.test", "clientAuth"}, &intermediate);
  // A leaf that signs another is no authority: no issuer of the chain.
  const Issued notACa = issue({"Not A CA", false, "DNS:evil.test"}, &intermediate);
  const Issued underLeaf = issue({"platform.test", false, "DNS:platform.test"}, &notACa);
  const Issued partial = issue({"platform.test", false, "DNS:p*.test"}, &intermediate);

  struct Case {
    const char* what;
    std::string chain;
    const char* host;
    GTlsCertificateFlags flags;
  };
  const auto ok = static_cast<GTlsCertificateFlags>(0);
  const Case cases[] = {
      {"the whole chain", chain, "platform.test", ok},
      {"no identity asked", chain, nullptr, ok},
      {"a name under its wildcard", chain, "a.cdn.test", ok},
      {"its address", chain, "127.0.0.1", ok},
      {"another name", chain, "other.test", G_TLS_CERTIFICATE_BAD_IDENTITY},
      {"two labels under the wildcard", chain, "a.b.cdn.test", G_TLS_CERTIFICATE_BAD_IDENTITY},
      {"another address", chain, "127.0.0.2", G_TLS_CERTIFICATE_BAD_IDENTITY},
      {"a partial wildcard", partial.pem() + intermediate.pem(), "platform.test", G_TLS_CERTIFICATE_BAD_IDENTITY},
      {"without the intermediate", leaf.pem(), "platform.test", G_TLS_CERTIFICATE_UNKNOWN_CA},
      {"another authority", strangersLeaf.pem() + stranger.pem(), "platform.test", G_TLS_CERTIFICATE_UNKNOWN_CA},
      {"self-signed", selfSigned.pem(), "platform.test", G_TLS_CERTIFICATE_UNKNOWN_CA},
      {"expired", expired.pem() + intermediate.pem(), "platform.test", G_TLS_CERTIFICATE_EXPIRED},
      {"not yet valid", early.pem() + intermediate.pem(), "platform.test", G_TLS_CERTIFICATE_NOT_ACTIVATED},
      {"for clients only", clientOnly.pem() + intermediate.pem(), "platform.test", G_TLS_CERTIFICATE_GENERIC_ERROR},
      {"signed by a leaf", underLeaf.pem() + notACa.pem() + intermediate.pem(), "platform.test",
       G_TLS_CERTIFICATE_UNKNOWN_CA},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(verify(c.chain, c.host), c.flags) << c.what;
    EXPECT_EQ(verify(c.chain, c.host, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, true), c.flags)
        << c.what << ", from a bundle";
  }

  // Only the two uses GIO names are vouched for.
  EXPECT_EQ(verify(chain, "platform.test", "1.3.6.1.5.5.7.3.3"), G_TLS_CERTIFICATE_GENERIC_ERROR);
  EXPECT_EQ(verify(chain, "platform.test", G_TLS_DATABASE_PURPOSE_AUTHENTICATE_CLIENT),
            G_TLS_CERTIFICATE_GENERIC_ERROR);  // a server's certificate
}

// Through GIO and libsoup: the process's database is GIO's default once
// clients exist, and a request to a server of the test authority succeeds by
// its name and fails by a name the certificate does not hold.
TEST_F(SystemTrust, IsTheDatabaseOfTheShellsRequests) {
  const Issued leaf = issue({"localhost", false, "DNS:localhost"}, &intermediate);
  TestHttpServer server(TestHttpServer::Transport::Https, TlsIdentity{leaf.pem() + intermediate.pem(), leaf.keyPem()});
  server.handle("/", [](const TestRequest&) { return TestResponse::text("trusted"); });
  AppDio client;
  g_autoptr(GTlsDatabase) fallback = g_tls_backend_get_default_database(g_tls_backend_get_default());
  EXPECT_EQ(fallback, systemTrust());

  EXPECT_EQ(finishTask(client.request(server.localhostUrl("/"), std::nullopt, {})).text(), "trusted");
  try {
    finishTask(client.request(server.url("/"), std::nullopt, {}));
    ADD_FAILURE() << "trusted by an address the certificate does not hold";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), HttpFailureKind::BadCertificate) << e.what();
  }
}

}  // namespace
