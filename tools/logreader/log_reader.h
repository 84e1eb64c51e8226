// Finding and decrypting log files: the day directories "YYMMDD" with their
// files "aN.bin", in day order and, within a day, by N.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "app/platform/crypto/aes_cbc.h"

namespace lumbra::logreader {

struct LogFile {
  std::string day;      // "YYMMDD"
  int index = 0;        // N of "aN.bin"
  std::string content;  // as stored: base64 of the encrypted lines
};

// From a logs.zip, a log directory ("k9m2x7f4") or the directory holding it.
// Other entries are ignored. Throws std::runtime_error when the path cannot be read.
std::vector<LogFile> collectLogFiles(const std::filesystem::path& path);

struct DecryptResult {
  std::string text;                   // the files' lines, in order
  std::vector<std::string> failures;  // one message per file that did not decrypt
};
DecryptResult decryptAll(const std::vector<LogFile>& files, const CbcKey& key);

}  // namespace lumbra::logreader
