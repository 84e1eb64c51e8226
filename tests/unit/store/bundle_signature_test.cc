// Signed web bundles through the bundle manager, with the real minisign
// program signing and the demo platform as the mirror: what minisign signed
// with the publisher's key installs; every altered archive, signature or
// descriptor installs nothing and leaves the previous copy and its entity tag
// in place, so the next start tries again.
#include <cctype>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/platform/crypto/crypto_service.h"
#include "app/store/local_storage_service.h"
#include "app/store/sdk_manager.h"
#include "base/platform_dirs.h"
#include "lumbra/build_settings.h"
#include "support/log_lines.h"
#include "support/run_program.h"
#include "support/test_identity.h"
#include "support/test_services.h"
#include "support/zip_builder.h"
#include "toolkit/async/run.h"
#include "tools/demo_platform/demo_server.h"

using namespace lumbra;
using async::runUntilDone;
using demo::DemoServer;
using lumbra::testing::makeZip;
using lumbra::testing::readText;
using lumbra::testing::runProgram;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

namespace fs = std::filesystem;

const std::string kMinisign = LUMBRA_MINISIGN_PROGRAM;
// Start of the error line for a refused bundle; tests append the reason and match with StartsWith,
// since details may follow.
constexpr const char* kRefused = "SdkManager [ERR] Verification failed for demo, nothing installed: ";

using Bytes = std::vector<std::uint8_t>;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

Bytes bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// GLib returns 64 lower-case hex digits in memory the caller owns, so the text is copied before it
// is freed.
std::string sha256Hex(const Bytes& bytes) {
  gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_SHA256, bytes.data(), bytes.size());
  std::string text = hex;
  g_free(hex);
  return text;
}

// A key pair made by minisign itself, without a password.
struct KeyPair {
  // Kept as a path because minisign reads the secret key from a file when signing.
  fs::path secretKey;
  std::string publicKeyFile;  // the whole .pub file
  std::string publicKeyLine;  // its Base64 line, as the build setting holds it
  std::string keyId;          // as minisign prints it
};

// The -W switch makes a key without a password, so minisign does not stop to prompt. The .pub file
// has two lines: a comment ending in the key id, then the Base64 key.
KeyPair makeKeyPair(const fs::path& dir, const std::string& name) {
  KeyPair pair;
  pair.secretKey = dir / (name + ".key");
  const fs::path pub = dir / (name + ".pub");
  auto run = runProgram({kMinisign, "-G", "-W", "-p", pub.string(), "-s", pair.secretKey.string()});
  if (run.exitCode != 0) throw std::runtime_error("minisign -G failed");
  pair.publicKeyFile = readText(pub);
  std::istringstream lines(pair.publicKeyFile);
  std::string first;
  std::getline(lines, first);
  std::getline(lines, pair.publicKeyLine);
  // The id is the last word of the comment line: a line ending in "public key 12AB" gives "12AB".
  pair.keyId = first.substr(first.rfind(' ') + 1);
  return pair;
}

// Prehashed signs a BLAKE2b hash of the file and Legacy the file itself; the manager must accept
// both.
enum class Algorithm { Prehashed, Legacy };

// The .minisig text minisign writes for `archive`.
std::string sign(const Bytes& archive, const KeyPair& key, const std::string& trustedComment,
                 Algorithm algorithm = Algorithm::Prehashed) {
  const fs::path file = fs::temp_directory_path() / "to-sign.zip";
  // The stream is a temporary, so it is closed and flushed at the end of this statement, before
  // minisign opens the file.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(archive.data()), archive.size());
  std::vector<std::string> args = {kMinisign, "-S",          "-s", key.secretKey.string(),
                                   "-m",      file.string(), "-t", trustedComment};
  if (algorithm == Algorithm::Legacy) args.push_back("-l");
  auto run = runProgram(args);
  if (run.exitCode != 0) throw std::runtime_error("minisign -S failed");
  // What minisign signs it also verifies: the fixture itself is sound.
  auto check = runProgram({kMinisign, "-V", "-q", "-P", key.publicKeyLine, "-m", file.string()});
  if (check.exitCode != 0) throw std::runtime_error("minisign -V refused its own signature");
  // minisign puts the signature beside the signed file, with ".minisig" added to the full name.
  // The path is the same for each call, so the text is read back before the next one overwrites
  // it.
  return readText(file.string() + ".minisig");
}

// The two key pairs are made once for the suite, while store, log and server state start afresh
// for each test. A test publishes an archive on the server, lets a manager fetch it through
// ensure(), then looks at the directory, the recorded tag, the requests and the log.
class BundleSignatureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    runUntilDone(lumbra::testing::services().crypto.init());
    const fs::path keys = fs::temp_directory_path() / "bundle-signature-keys";
    fs::remove_all(keys);
    fs::create_directories(keys);
    s_publisher = new KeyPair(makeKeyPair(keys, "publisher"));
    s_other = new KeyPair(makeKeyPair(keys, "other"));
  }

  void SetUp() override {
    // Removed before the store is initialised, so that no copy or recorded tag of an earlier test
    // is found.
    fs::remove_all(appSupportDir());
    runUntilDone(store.init());
    lumbra::testing::startFreshLog();
    server.start();
  }

  const KeyPair& publisher() const { return *s_publisher; }
  const KeyPair& other() const { return *s_other; }

  // Publishes `archive` as demo.zip with `tag`; the signature beside it when given.
  void publish(const Bytes& archive, const std::string& tag, std::optional<std::string> signature) {
    server.setBundle("demo.zip", archive, tag);
    // Without a signature the old one has to be removed: a test publishes several times to the
    // same server, and a signature left from before would be served with the new archive.
    if (signature)
      server.setBundle("demo.zip.minisig", bytesOf(*signature), demo::contentTag(*signature));
    else
      server.removeBundle("demo.zip.minisig");
  }

  // The first copy: signed properly, tag "v1".
  void installFirstCopy(SdkManager& manager) {
    // The directory goes first so that a copy from an earlier case cannot pass for this install,
    // even though the tag "v1" may already be recorded.
    fs::remove_all(dir());
    auto v1 = makeZip({{"index.html", "v1"}, {"js/app.js", "app"}});
    publish(v1, "\"v1\"", sign(v1, publisher(), "first copy"));
    ASSERT_TRUE(runUntilDone(manager.ensure(bundle())));
    ASSERT_EQ(readFile(dir() / "index.html"), "v1");
  }

  // Hash and size are left unset, so only the signature counts unless a test fills them in.
  SdkBundle bundle() const {
    return SdkBundle{.id = "demo",
                     .mainFile = "index.html",
                     .localPath = "static-sdk-assets/demo",
                     .remotePath = "demo.zip",
                     .remoteCdnUrl = server.baseUrl() + "/bundles/"};
  }

  // Has to name the same directory as localPath in bundle(), or the checks would look beside the
  // installed copy.
  fs::path dir() { return store.areaDir(StorageArea::StaticSdkAssets) / "demo"; }
  // Empty when there is no record or when it lacks an etag. The tag includes its HTTP quotes,
  // hence "\"v1\"" in the comparisons.
  std::optional<std::string> recordedTag() {
    auto record = runUntilDone(store.readJson(StorageArea::Global, "sdk-etag-demo"));
    if (!record || !record->contains("etag")) return std::nullopt;
    return (*record)["etag"].get<std::string>();
  }
  std::size_t downloads(const std::string& path) {
    std::size_t n = 0;
    // The comparison adds 1 for a GET and 0 for other methods, so only real downloads count.
    for (const auto& r : server.requestsTo(path)) n += r.method == "GET";
    return n;
  }

  static inline KeyPair* s_publisher = nullptr;
  static inline KeyPair* s_other = nullptr;
  LocalStorageService store{lumbra::testing::crypto()};
  DemoServer server{lumbra::testing::testIdentity()};
};

TEST_F(BundleSignatureTest, WhatMinisignSignedWithThePublishersKeyInstalls) {
  struct Case {
    const char* name;
    Algorithm algorithm;
    bool wholeKeyFile;
  };
  // The last case hands the manager the whole two-line .pub file in place of the Base64 line; both
  // forms must be accepted.
  for (const auto& c : {Case{"prehashed", Algorithm::Prehashed, false}, Case{"legacy", Algorithm::Legacy, false},
                        Case{"key file", Algorithm::Prehashed, true}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir());
    lumbra::testing::LogCapture log;
    SdkManager manager(store, c.wholeKeyFile ? publisher().publicKeyFile : publisher().publicKeyLine);
    // Content and tag carry the case's name, so a copy or record from the case before cannot
    // satisfy the checks.
    auto archive = makeZip({{"index.html", std::string("signed ") + c.name}});
    // A tab, as minisign's own comments have, and a character no log line may carry.
    publish(archive, std::string("\"") + c.name + "\"", sign(archive, publisher(), "lesson\tbundle\x7f 7"));
    // Cleared so that the count of one signature download below covers this ensure() alone.
    server.clearRequests();

    EXPECT_TRUE(runUntilDone(manager.ensure(bundle())));
    EXPECT_EQ(readFile(dir() / "index.html"), std::string("signed ") + c.name);
    EXPECT_EQ(recordedTag(), std::string("\"") + c.name + "\"");
    EXPECT_EQ(downloads("/bundles/demo.zip.minisig"), 1u);
    // The tab is logged as a space and the byte 0x7f as "?", which turns "lesson\tbundle\x7f 7"
    // into "lesson bundle? 7".
    EXPECT_THAT(log.lines(), ::testing::Contains("SdkManager [INF] Verified demo: signed by key " + publisher().keyId +
                                                 ", trusted comment \"lesson bundle? 7\""));
  }
}

// Each way a new version can fail its check, after a good first copy.
TEST_F(BundleSignatureTest, RefusedVersionInstallsNothingAndKeepsTheCopyAndItsTag) {
  struct Case {
    const char* name;
    std::function<void(Bytes& archive, std::optional<std::string>& signature, SdkBundle& descriptor)> alter;
    const char* reason;  // how the error line goes on
  };
  // The archive was signed before this runs, so a single changed bit no longer matches the
  // signature.
  auto flipByte = [](Bytes& archive, std::optional<std::string>&, SdkBundle&) { archive[archive.size() / 2] ^= 0x01; };
  // The replacement is a valid signature for this very archive, so only the key can be the reason
  // to refuse it.
  auto otherKey = [this](Bytes& archive, std::optional<std::string>& signature, SdkBundle&) {
    signature = sign(archive, other(), "by someone else");
  };
  // Turns "second copy" into "not second copy". The archive's own signature still fits; minisign's
  // second signature, which covers the trusted comment, does not. The newline in the search text
  // matters: without it the first match would be inside "untrusted comment: " on the first line.
  auto damagedComment = [](Bytes&, std::optional<std::string>& signature, SdkBundle&) {
    const std::string line = "\ntrusted comment: ";
    signature->insert(signature->find(line) + line.size(), "not ");
  };
  auto noSignature = [](Bytes&, std::optional<std::string>& signature, SdkBundle&) { signature.reset(); };
  auto garbled = [](Bytes&, std::optional<std::string>& signature, SdkBundle&) { signature = "not a signature\n"; };
  // Adding the full limit in newlines exceeds it however long the signature is. The download is
  // cut off by that limit, so the reason reads as a missing signature, not a malformed one.
  auto huge = [](Bytes&, std::optional<std::string>& signature, SdkBundle&) {
    signature = *signature + std::string(minisign::kMaxSignatureFileBytes, '\n');
  };
  // A well-formed hash, but of the archive with one zero byte added; archive and signature both
  // stay good.
  auto wrongHash = [](Bytes& archive, std::optional<std::string>&, SdkBundle& descriptor) {
    Bytes different = archive;
    different.push_back(0);
    descriptor.sha256 = sha256Hex(different);
  };
  // The hash is right and the size one too large, so only the size check can refuse this.
  auto wrongSize = [](Bytes& archive, std::optional<std::string>&, SdkBundle& descriptor) {
    descriptor.sha256 = sha256Hex(archive);
    descriptor.size = archive.size() + 1;
  };
  auto malformedHash = [](Bytes&, std::optional<std::string>&, SdkBundle& descriptor) { descriptor.sha256 = "beef"; };
  // The unreadable size travels as text in a field of its own, so the manager can refuse the
  // bundle and quote "-5", where an unset size would count as no check.
  auto malformedSize = [](Bytes&, std::optional<std::string>&, SdkBundle& descriptor) {
    descriptor.malformedSize = "-5";
  };
  const Case cases[] = {
      {"flipped byte", flipByte, "bad signature: "},
      {"another key", otherKey, "wrong key: "},
      {"damaged trusted comment", damagedComment, "bad trusted comment: "},
      {"no signature", noSignature, "missing signature: demo.zip.minisig: Request failed with status code 404"},
      {"garbled signature", garbled, "malformed signature: "},
      {"oversized signature", huge, "missing signature: demo.zip.minisig: The response body is larger than 16384"},
      {"hash not as configured", wrongHash, "hash mismatch: sha256 "},
      {"size not as configured", wrongSize, "size mismatch: "},
      {"hash not a hash", malformedHash, "malformed sha256: \"beef\" is not 64 hexadecimal digits"},
      {"size not a byte count", malformedSize, "malformed size: \"-5\" is not a number of bytes"},
  };
  // One manager serves all cases, so a refusal must not stop it from installing the next good
  // copy.
  SdkManager manager(store, publisher().publicKeyLine);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    installFirstCopy(manager);
    auto v2 = makeZip({{"index.html", "v2"}});
    // Signed before alter() runs, so each case starts from a valid pair and breaks just one thing.
    std::optional<std::string> signature = sign(v2, publisher(), "second copy");
    SdkBundle descriptor = bundle();
    c.alter(v2, signature, descriptor);
    publish(v2, "\"v2\"", signature);
    lumbra::testing::LogCapture log;
    // Taken after the first copy was installed, so its download is not counted; the two ensure()
    // calls below must add exactly two.
    const auto before = downloads("/bundles/demo.zip");

    // The copy on disk still counts: the boot goes on with it.
    EXPECT_TRUE(runUntilDone(manager.ensure(descriptor)));
    EXPECT_EQ(readFile(dir() / "index.html"), "v1");
    EXPECT_TRUE(fs::exists(dir() / "js/app.js"));
    // Were "v2" recorded on refusal, the old copy would pass for the new version and the check
    // would not be repeated.
    EXPECT_EQ(recordedTag(), "\"v1\"");
    auto lines = log.lines();
    EXPECT_THAT(lines, ::testing::Contains(StartsWith(std::string(kRefused) + c.reason)));
    EXPECT_THAT(lines, ::testing::Not(::testing::Contains(HasSubstr("[INF] Verified"))));

    // The tag was not taken: the next start downloads and checks again.
    EXPECT_TRUE(runUntilDone(manager.ensure(descriptor)));
    EXPECT_EQ(downloads("/bundles/demo.zip"), before + 2);
    EXPECT_EQ(readFile(dir() / "index.html"), "v1");
  }
}

// With a key configured, an unsigned bundle is refused. No earlier copy exists to fall back on, so
// ensure() returns false, where the test above gets true.
TEST_F(BundleSignatureTest, RefusedFirstCopyLeavesNothingToStart) {
  SdkManager manager(store, publisher().publicKeyLine);
  auto archive = makeZip({{"index.html", "unsigned"}});
  publish(archive, "\"u\"", std::nullopt);
  EXPECT_FALSE(runUntilDone(manager.ensure(bundle())));
  EXPECT_FALSE(fs::exists(dir()));
  EXPECT_FALSE(recordedTag());
}

TEST_F(BundleSignatureTest, UnreadablePublisherKeyRefusesEveryBundle) {
  // Not Base64; a signature's algorithm instead of a key's; too short.
  for (const char* key : {"RWQ-not-base64", "RUQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3",
                          "untrusted comment: x\nRWQf6LRCGA9i53ml\n"}) {
    SCOPED_TRACE(key);
    // A bad key does not fail the construction; it shows up as a refusal when a bundle is ensured.
    SdkManager manager(store, key);
    auto archive = makeZip({{"index.html", "signed"}});
    // Properly signed, so the unreadable key is the only possible cause of the refusal.
    publish(archive, "\"s\"", sign(archive, publisher(), "fine"));
    lumbra::testing::LogCapture log;
    EXPECT_FALSE(runUntilDone(manager.ensure(bundle())));
    EXPECT_FALSE(fs::exists(dir()));
    EXPECT_THAT(log.lines(), ::testing::Contains(StartsWith(std::string(kRefused) + "malformed public key: ")));
  }
}

// Without a publisher key the descriptor's entries are still checked, and a
// descriptor without them installs as it always did.
TEST_F(BundleSignatureTest, WithoutAKeyTheDescriptorIsStillChecked) {
  // An empty key turns signature checking off, unlike a malformed one, which refuses each bundle.
  SdkManager manager(store, "");
  auto archive = makeZip({{"index.html", "plain"}});
  publish(archive, "\"p1\"", std::nullopt);

  lumbra::testing::LogCapture log;
  EXPECT_TRUE(runUntilDone(manager.ensure(bundle())));
  EXPECT_EQ(readFile(dir() / "index.html"), "plain");
  EXPECT_EQ(downloads("/bundles/demo.zip.minisig"), 0u);
  // "Verif" matches both "Verified" and "Verification failed": with nothing to check, neither may
  // be logged.
  EXPECT_THAT(log.lines(), ::testing::Not(::testing::Contains(HasSubstr("Verif"))));

  auto next = makeZip({{"index.html", "described"}});
  publish(next, "\"p2\"", std::nullopt);
  auto described = bundle();
  described.sha256 = sha256Hex(next);
  // The configured hash may be in upper case, while GLib computes lower case. The cast is needed
  // because toupper is undefined for negative char values.
  for (auto& c : *described.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  described.size = next.size();
  // The capture keeps running through the test, so it is cleared to make the next lines belong to
  // this ensure().
  log.clear();
  EXPECT_TRUE(runUntilDone(manager.ensure(described)));
  EXPECT_EQ(readFile(dir() / "index.html"), "described");
  EXPECT_EQ(downloads("/bundles/demo.zip.minisig"), 0u);
  EXPECT_THAT(log.lines(), ::testing::Contains("SdkManager [INF] Verified demo: size and sha256 as configured"));

  // "tampered" is one letter shorter than "described", so the archive no longer has the configured
  // size, and the size is named as the reason, not the hash.
  auto tampered = makeZip({{"index.html", "tampered"}});
  publish(tampered, "\"p3\"", std::nullopt);
  log.clear();
  EXPECT_TRUE(runUntilDone(manager.ensure(described)));
  // As with a bad signature, the refused version leaves the last good copy and its tag "p2" in
  // place while ensure() still returns true.
  EXPECT_EQ(readFile(dir() / "index.html"), "described");
  EXPECT_EQ(recordedTag(), "\"p2\"");
  EXPECT_THAT(log.lines(), ::testing::Contains(StartsWith(std::string(kRefused) + "size mismatch: ")));
}

// The build's own key, as configure made or was given it, is one this
// manager can read.
TEST(BuildPublisherKey, IsAMinisignPublicKey) {
  // An empty key would mean no signature checks at all, as the test without a key shows, so it is
  // ruled out before the parsing is tried.
  ASSERT_FALSE(build::kBundlePublicKey.empty());
  auto parsed = minisign::parsePublicKey(build::kBundlePublicKey);
  EXPECT_TRUE(parsed.key) << parsed.verdict.message();
}

}  // namespace
