// Log day files (k9m2x7f4/YYMMDD/aN.bin) as the log reader and the export
// find them: damaged, cut short, written with another pass phrase. Input: one
// byte choosing the form, then the bytes. Even: the bytes are a file's
// content, decoded with the cipher and with the reader's key (the two ways
// in must agree). Odd: they are log lines as the program may log them (any
// bytes: a text from a server, a path from the disk), appended by the writer
// (appendToDay) before one more line, and the file must decode to both
// appends whole.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "app/platform/crypto/aes_cbc.h"
#include "app/platform/log/log_file_format.h"
#include "app/platform/log/log_file_writer.h"
#include "base/file_read.h"
#include "base/utf8.h"
#include "fuzz/support/scratch.h"
#include "fuzz/support/store_services.h"
#include "lumbra/build_settings.h"

namespace {

using namespace lumbra;
namespace fuzzing = lumbra::fuzzing;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "\n%s\n", what);
  std::abort();
}

template <typename Decode>
std::optional<std::string> decodedOrNothing(Decode decode) {
  try {
    return decode();
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

const CbcKey& readerKey() {
  static const CbcKey key = deriveCbcKey(build::kCryptoPassphrase);
  return key;
}

void decodeDamaged(std::string_view content) {
  const auto byCipher = decodedOrNothing([&] { return logfile::decode(fuzzing::storeCipher(), content); });
  const auto byKey = decodedOrNothing([&] { return logfile::decode(readerKey(), content); });
  if (byCipher != byKey) fail("the cipher and the reader's key decode a file differently");
}

void writeAndRead(std::string_view lines) {
  const fs::path logDir = fuzzing::scratchDir() / "data" / "logs";
  std::error_code ec;
  fs::remove_all(logDir, ec);
  const std::string first = std::string(lines) + "\n";
  const std::string second = "12:00:00.000 Fuzz [INF] after it\n";
  const int index = logfile::appendToDay(fuzzing::storeCipher(), logDir, "250101", 1, first);
  logfile::appendToDay(fuzzing::storeCipher(), logDir, "250101", index, second);
  const auto content = readFileContents(logfile::filePath(logDir, "250101", index));
  if (!content) fail("the writer left no day file");
  const auto decoded = decodedOrNothing([&] { return logfile::decode(fuzzing::storeCipher(), *content); });
  if (!decoded) fail("a day file the writer wrote does not decode");
  // Lines are text: what is no UTF-8 in them is kept as U+FFFD.
  if (*decoded != makeValidUtf8(first) + second) fail("a day file lost lines the writer appended");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::storeCipher();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 1)
    writeAndRead(bytes);
  else
    decodeDamaged(bytes);
  return 0;
}
