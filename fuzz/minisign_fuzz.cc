// Minisign texts from the network and the disk: each input is read as a
// signature file (a bundle's ".minisig") and as a public key. A signature
// that parses is checked against this target's own key, over the message its
// seed signatures sign, both in one piece and streamed in two.
//
// Checked: parsing never throws, and a verdict says Verified exactly when it
// carries what it parsed; a check never throws and gives the same verdict
// either way; a verified signature has the key's id.
//
// The key pair was made for these seeds with `minisign -G`; its secret key
// was not kept. The seeds sign "lumbra fuzz message\n" (fuzz/README.md).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/platform/crypto/minisign.h"

namespace {

using namespace lumbra::minisign;

constexpr std::string_view kKey = "RWQFhvxuhF+F25dOG298CvBw/GXaTWps5NjIzkxZxXJzI09RTJhupRTJ";
constexpr std::string_view kMessage = "lumbra fuzz message\n";

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "\n%s\n", what);
  std::abort();
}

const PublicKey& ownKey() {
  static const PublicKey key = [] {
    ParsedPublicKey parsed = parsePublicKey(kKey);
    if (!parsed.key) fail("the target's own key does not parse");
    return *parsed.key;
  }();
  return key;
}

void check(const Signature& signature, std::size_t split) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(kMessage.data());
  const Verdict whole = Verifier::verify(ownKey(), signature, {bytes, kMessage.size()});

  Verifier streamed(ownKey(), signature);
  streamed.update(kMessage.substr(0, split));
  streamed.update(kMessage.substr(split));
  const Verdict pieces = streamed.finish();

  if (whole.status != pieces.status) fail("one piece and two pieces give different verdicts");
  if (whole.ok() && signature.keyId != ownKey().keyId) fail("a signature of another key verified");
  (void)whole.message();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const ParsedSignature signature = parseSignature(text);
  if (signature.verdict.ok() != signature.signature.has_value()) fail("a signature verdict that disagrees");
  if (signature.signature) check(*signature.signature, size % (kMessage.size() + 1));
  (void)signature.verdict.message();

  const ParsedPublicKey key = parsePublicKey(text);
  if (key.verdict.ok() != key.key.has_value()) fail("a public key verdict that disagrees");
  if (key.key) (void)keyIdText(key.key->keyId);
  return 0;
}
