/*
 * Provides the certificate and private key with which a local server identifies itself as
 * localhost. They come from PEM texts handed in, from a new self-signed pair, or from a file in
 * the data directory that is checked first and replaced when it cannot serve. Each of the three
 * ways fills the PEM and DER fields and then calls makeTlsCertificates(), which builds the GIO
 * objects from the PEM fields and so must come last. Failures travel as exceptions, except in
 * loadOrCreate(), which records why a kept file was replaced or a new one could not be stored.
 */
#include "app/platform/net/local_identity.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace lumbra {

namespace fs = std::filesystem;

namespace {

constexpr int kRsaBits = 2048;
// About 100 years (36500 / 365).
constexpr int kValidDays = 36500;
// Certificate and key together are a few kilobytes; anything far larger is
// not an identity this program wrote.
constexpr off_t kMaxIdentityFileBytes = 64 * 1024;

// Makes an OpenSSL free function part of the deleter's type, so the owners below store nothing but
// the pointer.
template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free_all>>;
using BignumPtr = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;

// Takes the oldest queued OpenSSL error and drops the others, so that a later failure does not
// report a leftover of this one. With an empty queue the text is just `what`.
std::string opensslError(const std::string& what) {
  unsigned long code = ERR_get_error();
  std::string text = what;
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text += ": ";
    text += buf;
  }
  ERR_clear_error();
  return text;
}

// Without a callback OpenSSL asks on the terminal for the pass phrase of an
// encrypted key; an identity never has one, so such a key does not parse.
int noPassPhrase(char*, int, int, void*) { return 0; }

// The BIO reads the text in place, so the text must outlive it. The cast relies on the size check
// in parsePem().
BioPtr readBio(std::string_view text) { return BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size()))); }

// One PEM object read with `read` (PEM_read_bio_X509, PEM_read_bio_PrivateKey);
// null when the text holds none.
template <typename Owner, auto read>
Owner parsePem(std::string_view pem) {
  // BIO_new_mem_buf takes an int length and treats a negative one as a request to use strlen,
  // which a string_view cannot promise to satisfy.
  if (pem.size() > static_cast<std::size_t>(INT32_MAX)) return nullptr;
  auto bio = readBio(pem);
  // The PEM readers skip blocks of other kinds, so certificate and key can both be read from one
  // text that holds the two.
  Owner object(bio ? read(bio.get(), nullptr, noPassPhrase, nullptr) : nullptr);
  // Finding no object is an ordinary answer here, so its error must not stay queued for the next
  // opensslError().
  ERR_clear_error();
  return object;
}

X509Ptr parseCertificate(std::string_view pem) { return parsePem<X509Ptr, &PEM_read_bio_X509>(pem); }

KeyPtr parseKey(std::string_view pem) { return parsePem<KeyPtr, &PEM_read_bio_PrivateKey>(pem); }

// The data pointer leads into the BIO's own memory, hence the copy before the caller frees the
// BIO.
std::string bioText(BIO* bio) {
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

std::string certificatePemOf(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1)
    throw std::runtime_error(opensslError("cannot write the certificate"));
  return bioText(bio.get());
}

// PKCS#8, unencrypted ("BEGIN PRIVATE KEY").
std::string keyPemOf(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
    throw std::runtime_error(opensslError("cannot write the private key"));
  return bioText(bio.get());
}

// Encodes twice: the first call only measures, the second fills the buffer. i2d_X509 moves the
// pointer it is given past the output, so it gets a copy in `out`.
std::vector<std::uint8_t> derOf(X509* cert) {
  int length = i2d_X509(cert, nullptr);
  if (length <= 0) throw std::runtime_error(opensslError("cannot encode the certificate"));
  std::vector<std::uint8_t> der(static_cast<std::size_t>(length));
  unsigned char* out = der.data();
  i2d_X509(cert, &out);
  return der;
}

// Why a kept certificate and key cannot serve any more; empty when they can.
std::string problemWith(X509* cert, EVP_PKEY* key) {
  if (X509_check_private_key(cert, key) != 1) {
    ERR_clear_error();
    return "the certificate and the key are not a pair";
  }
  // X509_cmp_current_time gives 0 for a date it cannot read, so such a certificate counts as
  // expired too.
  if (X509_cmp_current_time(X509_get0_notAfter(cert)) <= 0) return "the certificate has expired";
  // Both checks give 1 only for a match; comparing with 1 makes an error count as a mismatch.
  if (X509_check_host(cert, "localhost", 0, 0, nullptr) != 1 || X509_check_ip_asc(cert, "127.0.0.1", 0) != 1)
    return "the certificate is not for localhost and 127.0.0.1";
  return {};
}

// The certificate stands as both issuer and subject in the context, as it is self-signed. The
// value "hash" is worked out from its public key, which must therefore be set before. X509_add_ext
// adds a copy, so `ext` is still freed here.
void addExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  ExtensionPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1)
    throw std::runtime_error(opensslError(std::string("cannot add the certificate extension ") + OBJ_nid2sn(nid)));
}

// Three outcomes: a text, a problem without a text, or neither when no file exists. In the last
// case loadOrCreate() makes an identity with no reason for a replacement.
struct ReadOutcome {
  std::optional<std::string> text;
  std::string problem;  // why the file cannot be used; empty with text, or when there is no file
};

// Reads the identity file only when it is a regular file of this user that
// no one else can read or change: a key others could have read identifies
// nobody.
ReadOutcome readIdentityFile(const fs::path& path) {
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the S_ISREG check then
  // turns it away. The checks use fstat on this descriptor, so they concern the very file that is
  // read, even if the path changes meanwhile.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    if (errno == ELOOP) return {std::nullopt, "the identity file is a symbolic link"};
    return {std::nullopt, std::string("the identity file cannot be opened: ") + std::strerror(errno)};
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0)
    return {std::nullopt, std::string("the identity file cannot be read: ") + std::strerror(errno)};
  if (!S_ISREG(info.st_mode)) return {std::nullopt, "the identity file is not a regular file"};
  if (info.st_uid != ::geteuid()) return {std::nullopt, "the identity file belongs to another user"};
  // 077 covers every group and other bit: mode 0640 leaves 040 and is refused, 0600 leaves 0 and
  // passes.
  if ((info.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return {std::nullopt, std::string("the identity file is open to other users (mode ") + mode + ")"};
  }
  if (info.st_size > kMaxIdentityFileBytes) return {std::nullopt, "the identity file is too large"};
  std::string text(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t done = 0;
  // A read may give less than asked. Should the file have shrunk since fstat, read returns 0 and
  // the resize below cuts off the unfilled zeros.
  while (done < text.size()) {
    ssize_t n = ::read(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {std::nullopt, std::string("the identity file cannot be read: ") + std::strerror(errno)};
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  text.resize(done);
  return {std::move(text), {}};
}

// Temporary file, flushed, renamed over the target, then the directory
// flushed, so that a crash leaves the old file or the new one, never a part.
// mkstemp creates the file with mode 0600: the key is never readable by
// others, not even for a moment.
void storeAtomically(const fs::path& target, std::string_view content) {
  // The temporary file goes into the target's own directory because rename cannot cross file
  // systems.
  const fs::path dir = target.parent_path();
  std::string name = ".";
  name += target.filename().string();
  name += ".XXXXXX";
  std::string tmpl = (dir / name).string();
  // mkostemp writes the chosen name into tmpl, which the clean-up and the rename then use.
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot create a file in " + dir.string());
  auto failWith = [&](const std::string& what) {
    // Saved first, since close and unlink may change errno.
    int err = errno;
    ::close(fd);
    ::unlink(tmpl.c_str());
    throw std::system_error(err, std::generic_category(), what);
  };
  // The umask may have taken the owner's own bits away; this only restores
  // them and never adds any for others.
  if (::fchmod(fd, 0600) != 0) failWith("cannot set the mode of " + tmpl);
  const char* p = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failWith("cannot write " + tmpl);
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // Flushed before the rename; otherwise a crash could leave the new name on a file whose content
  // never reached the disk.
  if (::fsync(fd) != 0) failWith("cannot flush " + tmpl);
  // Does not use failWith, which would close the descriptor a second time.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmpl.c_str());
    throw std::system_error(err, std::generic_category(), "cannot close " + tmpl);
  }
  if (::rename(tmpl.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmpl.c_str());
    throw std::system_error(err, std::generic_category(), "cannot replace " + target.string());
  }
  // The rename itself is an entry in the directory and needs its own flush. An error from here on
  // is thrown although the target already has the new content.
  int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + dir.string());
  int rc = ::fsync(dirFd);
  int err = errno;
  ::close(dirFd);
  if (rc != 0) throw std::system_error(err, std::generic_category(), "cannot flush " + dir.string());
}

}  // namespace

// Throws when the given pair cannot be used, rather than falling back to a generated one. The PEM
// texts are kept as given, while the DER form, and so the fingerprint, is that of the first
// certificate in the text.
LocalIdentity LocalIdentity::fromPem(std::string certificatePem, std::string privateKeyPem) {
  auto cert = parseCertificate(certificatePem);
  if (!cert) throw std::runtime_error("the local server certificate is not a PEM certificate");
  auto key = parseKey(privateKeyPem);
  if (!key) throw std::runtime_error("the local server key is not an unencrypted PEM private key");
  if (X509_check_private_key(cert.get(), key.get()) != 1) {
    ERR_clear_error();
    throw std::runtime_error("the local server key does not belong to its certificate");
  }
  LocalIdentity identity;
  identity.m_certificateDer = derOf(cert.get());
  identity.m_certificatePem = std::move(certificatePem);
  identity.m_privateKeyPem = std::move(privateKeyPem);
  identity.m_source = Source::Given;
  identity.makeTlsCertificates();
  return identity;
}

LocalIdentity LocalIdentity::generate() {
  KeyPtr key(EVP_RSA_gen(kRsaBits));
  if (!key) throw std::runtime_error(opensslError("cannot generate an RSA key"));
  X509Ptr cert(X509_new());
  if (!cert) throw std::runtime_error(opensslError("cannot create a certificate"));

  // A random positive 159-bit serial, as RFC 5280 asks of serials (at most
  // 20 octets, unpredictable).
  BignumPtr serial(BN_new());
  // 20 octets are 160 bits, but DER puts a zero octet before a positive number whose top bit is
  // set; 159 bits keep that bit clear.
  if (!serial || BN_rand(serial.get(), 159, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())))
    throw std::runtime_error(opensslError("cannot make a certificate serial"));

  // Points into the certificate, which keeps ownership. The CN must be added before
  // X509_set_issuer_name copies the name, so that issuer and subject are equal.
  X509_NAME* name = X509_get_subject_name(cert.get());
  if (X509_set_version(cert.get(), X509_VERSION_3) != 1 || !X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) ||
      !X509_time_adj_ex(X509_getm_notAfter(cert.get()), kValidDays, 0, nullptr) ||
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1,
                                 0) != 1 ||
      X509_set_issuer_name(cert.get(), name) != 1 || X509_set_pubkey(cert.get(), key.get()) != 1)
    throw std::runtime_error(opensslError("cannot fill in the certificate"));

  // A server's own certificate, not an authority: nothing it signs is trusted.
  addExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  // digitalSignature serves handshakes the server signs, keyEncipherment the older RSA key
  // exchange.
  addExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
  addExtension(cert.get(), NID_ext_key_usage, "serverAuth");
  // problemWith() asks for these same two names. Change both together, or each start would reject
  // the stored identity and make another.
  addExtension(cert.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
  addExtension(cert.get(), NID_subject_key_identifier, "hash");
  // Signed last, since the signature covers all the fields and extensions above. X509_sign returns
  // the signature's size, not 1, on success.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0)
    throw std::runtime_error(opensslError("cannot sign the certificate"));

  LocalIdentity identity;
  identity.m_certificatePem = certificatePemOf(cert.get());
  identity.m_privateKeyPem = keyPemOf(key.get());
  identity.m_certificateDer = derOf(cert.get());
  identity.m_source = Source::Generated;
  identity.makeTlsCertificates();
  return identity;
}

// A kept file that cannot serve never makes this fail: its problem goes into `replaced`, and a new
// identity takes its place. An exception from generate() does reach the caller.
LocalIdentity LocalIdentity::loadOrCreate(const fs::path& dataDir) {
  const fs::path file = dataDir / kFileName;
  std::string replaced;
  auto kept = readIdentityFile(file);
  if (kept.text) {
    auto cert = parseCertificate(*kept.text);
    auto key = parseKey(*kept.text);
    if (!cert) {
      replaced = "the identity file holds no certificate";
    } else if (!key) {
      replaced = "the identity file holds no private key";
    } else {
      replaced = problemWith(cert.get(), key.get());
    }
    if (replaced.empty()) {
      LocalIdentity identity;
      // Written anew from the parsed objects, so each field holds just its own block of the shared
      // file.
      identity.m_certificatePem = certificatePemOf(cert.get());
      identity.m_privateKeyPem = keyPemOf(key.get());
      identity.m_certificateDer = derOf(cert.get());
      identity.m_source = Source::Stored;
      identity.m_file = file;
      // A pair that OpenSSL accepts but GIO cannot load is replaced like any other unusable one.
      try {
        identity.makeTlsCertificates();
        return identity;
      } catch (const std::exception& e) {
        replaced = e.what();
      }
    }
  } else {
    replaced = kept.problem;
  }

  LocalIdentity identity = generate();
  identity.m_replacedReason = std::move(replaced);
  // A failure to store is not fatal: the identity works from memory for this run, with m_file left
  // unset and the reason in m_storeError.
  try {
    fs::create_directories(dataDir);
    // OpenSSL ends each PEM block with a newline, so the two can simply be joined.
    storeAtomically(file, identity.m_certificatePem + identity.m_privateKeyPem);
    identity.m_file = file;
  } catch (const std::exception& e) {
    identity.m_storeError = e.what();
  }
  return identity;
}

// Builds two objects: one from the certificate alone, without the key, and one from certificate
// and key together for the server's side.
void LocalIdentity::makeTlsCertificates() {
  auto load = [](const std::string& pem, const char* what) {
    GError* error = nullptr;
    GTlsCertificate* certificate = g_tls_certificate_new_from_pem(pem.c_str(), static_cast<gssize>(pem.size()), &error);
    if (!certificate) {
      // The message is copied before g_clear_error frees it.
      std::string text =
          std::string("GIO cannot load the local server ") + what + ": " + (error ? error->message : "unknown error");
      g_clear_error(&error);
      throw std::runtime_error(text);
    }
    return gobject::GRef<GTlsCertificate>::adopt(certificate);
  };
  m_certificate = load(m_certificatePem, "certificate");
  std::string both = m_certificatePem;
  // A given PEM text may lack its last newline; the END line of the certificate and the BEGIN line
  // of the key would then run together and not parse.
  if (!both.empty() && both.back() != '\n') both += '\n';
  both += m_privateKeyPem;
  m_serverCertificate = load(both, "identity");
}

// Hashes the DER bytes, so line breaks or extra text in the PEM make no difference. Gives an empty
// string when the digest fails.
std::string LocalIdentity::sha256Fingerprint() const {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(m_certificateDer.data(), m_certificateDer.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    ERR_clear_error();
    return {};
  }
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    if (i) text += ':';
    // High half first: byte 0xA7 gives digits 10 and 7, "A7". The 32 bytes of SHA-256 make 64
    // digits and 31 colons, 95 characters.
    text += kDigits[digest[i] >> 4];
    text += kDigits[digest[i] & 15];
  }
  return text;
}

}  // namespace lumbra
