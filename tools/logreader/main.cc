// lumbra-logs [--passphrase TEXT] PATH
//
// Prints the decrypted lines of a shared logs.zip or of a log directory, day
// by day and file by file. The pass phrase defaults to this build's setting;
// logs of a build with another setting need --passphrase.
#include <cstdio>
#include <cstring>
#include <string>

#include "log_reader.h"
#include "lumbra/build_settings.h"

namespace {
int usage() {
  std::fprintf(stderr,
               "usage: lumbra-logs [--passphrase TEXT] PATH\n"
               "  PATH: a logs.zip or a log directory\n");
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  std::string passphrase(lumbra::build::kCryptoPassphrase);
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--passphrase") == 0 && i + 1 < argc) {
      passphrase = argv[++i];
    } else if (argv[i][0] == '-' || path) {
      return usage();
    } else {
      path = argv[i];
    }
  }
  if (!path) return usage();

  try {
    const auto files = lumbra::logreader::collectLogFiles(path);
    if (files.empty()) {
      std::fprintf(stderr, "lumbra-logs: no log files in %s\n", path);
      return 1;
    }
    const auto result = lumbra::logreader::decryptAll(files, lumbra::deriveCbcKey(passphrase));
    std::fwrite(result.text.data(), 1, result.text.size(), stdout);
    std::fflush(stdout);
    for (const auto& failure : result.failures) std::fprintf(stderr, "lumbra-logs: %s\n", failure.c_str());
    if (!result.failures.empty()) {
      std::fprintf(stderr, "lumbra-logs: %zu of %zu files could not be decrypted with this pass phrase\n",
                   result.failures.size(), files.size());
      return 1;
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lumbra-logs: %s\n", e.what());
    return 1;
  }
}
