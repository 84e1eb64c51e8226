#include "app/platform/net/system_trust.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <memory>

namespace lumbra {
namespace {

constexpr int kMostSent = 32;

struct StoreCtxFree {
  void operator()(X509_STORE_CTX* ctx) const { X509_STORE_CTX_free(ctx); }
};
struct ChainFree {
  void operator()(STACK_OF(X509) * chain) const { sk_X509_pop_free(chain, X509_free); }
};

// The X509 of a GTlsCertificate, from its DER; null when it has none.
X509* x509Of(GTlsCertificate* certificate) {
  GByteArray* der = nullptr;
  g_object_get(certificate, "certificate", &der, nullptr);
  if (!der) return nullptr;
  const unsigned char* bytes = der->data;
  X509* parsed = d2i_X509(nullptr, &bytes, static_cast<long>(der->len));
  g_byte_array_unref(der);
  return parsed;
}

// The name or address the peer must be, as GIO gives the server's identity.
std::string identityOf(GSocketConnectable* identity) {
  if (G_IS_NETWORK_ADDRESS(identity)) return g_network_address_get_hostname(G_NETWORK_ADDRESS(identity));
  if (G_IS_NETWORK_SERVICE(identity)) return g_network_service_get_domain(G_NETWORK_SERVICE(identity));
  if (G_IS_INET_SOCKET_ADDRESS(identity)) {
    g_autofree char* text =
        g_inet_address_to_string(g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(identity)));
    return text ? text : "";
  }
  return {};
}

GTlsCertificateFlags flagsOf(int error) {
  switch (error) {
    case X509_V_OK: return static_cast<GTlsCertificateFlags>(0);
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CRL_HAS_EXPIRED: return G_TLS_CERTIFICATE_EXPIRED;
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CRL_NOT_YET_VALID: return G_TLS_CERTIFICATE_NOT_ACTIVATED;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH: return G_TLS_CERTIFICATE_BAD_IDENTITY;
    case X509_V_ERR_CERT_REVOKED: return G_TLS_CERTIFICATE_REVOKED;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED: return G_TLS_CERTIFICATE_UNKNOWN_CA;
    case X509_V_ERR_CA_KEY_TOO_SMALL:
    case X509_V_ERR_EE_KEY_TOO_SMALL:
    case X509_V_ERR_CA_MD_TOO_WEAK: return G_TLS_CERTIFICATE_INSECURE;
    default: return G_TLS_CERTIFICATE_GENERIC_ERROR;
  }
}

}  // namespace
}  // namespace lumbra

// The GObject type: a GTlsDatabase that verifies chains and looks nothing up.
struct LumbraSystemTrust {
  GTlsDatabase parent;
  X509_STORE* store;
};
struct LumbraSystemTrustClass {
  GTlsDatabaseClass parent;
};

GType lumbra_system_trust_get_type();
G_DEFINE_TYPE(LumbraSystemTrust, lumbra_system_trust, G_TYPE_TLS_DATABASE)

namespace {

GTlsCertificateFlags verifyChain(GTlsDatabase* database, GTlsCertificate* chain, const gchar* purpose,
                                 GSocketConnectable* identity, GTlsInteraction*, GTlsDatabaseVerifyFlags,
                                 GCancellable* cancellable, GError** error) {
  using namespace lumbra;
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return G_TLS_CERTIFICATE_GENERIC_ERROR;
  int role = 0;
  if (purpose && std::strcmp(purpose, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER) == 0)
    role = X509_PURPOSE_SSL_SERVER;
  else if (purpose && std::strcmp(purpose, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_CLIENT) == 0)
    role = X509_PURPOSE_SSL_CLIENT;
  else
    return G_TLS_CERTIFICATE_GENERIC_ERROR;  // no other use is vouched for

  X509* leaf = x509Of(chain);
  if (!leaf) return G_TLS_CERTIFICATE_GENERIC_ERROR;
  // The certificates the peer sent above its own, at most as many as a chain
  // may be long: the list is the peer's.
  std::unique_ptr<STACK_OF(X509), ChainFree> sent(sk_X509_new_null());
  int taken = 0;
  for (GTlsCertificate* up = g_tls_certificate_get_issuer(chain); up && sent && taken < kMostSent;
       up = g_tls_certificate_get_issuer(up), ++taken) {
    X509* issuer = x509Of(up);
    if (issuer && !sk_X509_push(sent.get(), issuer)) X509_free(issuer);
  }
  std::unique_ptr<X509_STORE_CTX, StoreCtxFree> ctx(X509_STORE_CTX_new());
  auto* self = reinterpret_cast<LumbraSystemTrust*>(database);
  GTlsCertificateFlags flags = G_TLS_CERTIFICATE_GENERIC_ERROR;
  if (sent && ctx && X509_STORE_CTX_init(ctx.get(), self->store, leaf, sent.get()) == 1 &&
      X509_STORE_CTX_set_purpose(ctx.get(), role) == 1) {
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
    const std::string name = identity ? identityOf(identity) : std::string();
    bool named = true;
    if (identity && name.empty()) {
      named = false;  // an identity that names nothing matches nothing
    } else if (!name.empty()) {
      X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      named = g_hostname_is_ip_address(name.c_str()) ? X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) == 1
                                                     : X509_VERIFY_PARAM_set1_host(param, name.c_str(), 0) == 1;
    }
    if (!named) {
      flags = G_TLS_CERTIFICATE_BAD_IDENTITY;
    } else {
      const int verified = X509_verify_cert(ctx.get());
      const int reason = X509_STORE_CTX_get_error(ctx.get());
      flags = verified == 1 ? static_cast<GTlsCertificateFlags>(0)
                            : (reason == X509_V_OK ? G_TLS_CERTIFICATE_GENERIC_ERROR : flagsOf(reason));
    }
  }
  X509_free(leaf);
  ERR_clear_error();
  return flags;
}

// Nothing is looked up here: GIO asks only when it builds a chain of its own
// (for a client certificate), and then goes without.
GTlsCertificate* lookupIssuer(GTlsDatabase*, GTlsCertificate*, GTlsInteraction*, GTlsDatabaseLookupFlags, GCancellable*,
                              GError**) {
  return nullptr;
}

GList* lookupIssuedBy(GTlsDatabase*, GByteArray*, GTlsInteraction*, GTlsDatabaseLookupFlags, GCancellable*, GError**) {
  return nullptr;
}

}  // namespace

static void lumbra_system_trust_init(LumbraSystemTrust* self) { self->store = nullptr; }

static void lumbra_system_trust_finalize(GObject* object) {
  X509_STORE_free(reinterpret_cast<LumbraSystemTrust*>(object)->store);
  G_OBJECT_CLASS(lumbra_system_trust_parent_class)->finalize(object);
}

static void lumbra_system_trust_class_init(LumbraSystemTrustClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = lumbra_system_trust_finalize;
  GTlsDatabaseClass* database = G_TLS_DATABASE_CLASS(klass);
  database->verify_chain = verifyChain;
  database->lookup_certificate_issuer = lookupIssuer;
  database->lookup_certificates_issued_by = lookupIssuedBy;
}

namespace lumbra {
namespace {

LumbraSystemTrust* newTrust() {
  auto* self = static_cast<LumbraSystemTrust*>(g_object_new(lumbra_system_trust_get_type(), nullptr));
  self->store = X509_STORE_new();
  return self;
}

// A database over the hashed directories `directories` (":"-separated):
// OpenSSL reads an authority's file when a chain first names it, never the
// whole bundle.
gobject::GRef<GTlsDatabase> trustOfDirectories(const std::string& directories) {
  LumbraSystemTrust* self = newTrust();
  X509_LOOKUP* lookup = self->store ? X509_STORE_add_lookup(self->store, X509_LOOKUP_hash_dir()) : nullptr;
  if (lookup) X509_LOOKUP_add_dir(lookup, directories.c_str(), X509_FILETYPE_PEM);
  ERR_clear_error();
  return gobject::GRef<GTlsDatabase>::adopt(G_TLS_DATABASE(self));
}

// Whether `directory` holds an authority under its hashed name ("1a2b3c4d.0").
bool holdsHashedAuthorities(const std::string& directory) {
  g_autoptr(GDir) entries = g_dir_open(directory.c_str(), 0, nullptr);
  if (!entries) return false;
  while (const char* name = g_dir_read_name(entries)) {
    if (std::strlen(name) == 10 && name[8] == '.' && g_ascii_isdigit(name[9]) &&
        std::strspn(name, "0123456789abcdef") == 8)
      return true;
  }
  return false;
}

}  // namespace

GTlsDatabase* systemTrust() {
  // The directory OpenSSL was built with, or SSL_CERT_DIR's. A system that
  // keeps its authorities only as one bundle (some Flatpak runtimes) has its
  // bundle read once instead. Kept for the life of the process.
  static GTlsDatabase* const trust = [] {
    const char* fromEnvironment = g_getenv(X509_get_default_cert_dir_env());
    const std::string directories = fromEnvironment && *fromEnvironment ? fromEnvironment : X509_get_default_cert_dir();
    bool hashed = false;
    g_auto(GStrv) each = g_strsplit(directories.c_str(), ":", -1);
    for (char** d = each; *d && !hashed; ++d) hashed = holdsHashedAuthorities(*d);
    if (hashed) return G_TLS_DATABASE(g_object_ref(trustOfDirectories(directories).get()));

    const char* fileFromEnvironment = g_getenv(X509_get_default_cert_file_env());
    const std::string files[] = {fileFromEnvironment ? fileFromEnvironment : "", X509_get_default_cert_file(),
                                 "/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt"};
    for (const std::string& file : files) {
      if (!file.empty() && g_file_test(file.c_str(), G_FILE_TEST_IS_REGULAR))
        return G_TLS_DATABASE(g_object_ref(trustOfBundle(file).get()));
    }
    return G_TLS_DATABASE(newTrust());  // no authorities at all: nothing is vouched for
  }();
  return trust;
}

gobject::GRef<GTlsDatabase> trustOfDirectory(const std::string& directory) { return trustOfDirectories(directory); }

gobject::GRef<GTlsDatabase> trustOfBundle(const std::string& file) {
  LumbraSystemTrust* self = newTrust();
  if (self->store) X509_STORE_load_file(self->store, file.c_str());
  ERR_clear_error();
  return gobject::GRef<GTlsDatabase>::adopt(G_TLS_DATABASE(self));
}

}  // namespace lumbra
