/*
 * Makes one temporary tree per process and points the environment into it. The first scratchDir()
 * call builds the tree and registers its removal at exit; later calls return the same path.
 */
#include "fuzz/support/scratch.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

#include <stdlib.h>

namespace lumbra::fuzzing {

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz scratch: %s\n", what.c_str());
  std::abort();
}

void removeScratch() {
  std::error_code ec;
  fs::remove_all(scratchDir(), ec);
}

fs::path makeScratch() {
  // Read before the loop below overwrites TMPDIR, so the tree lands in the temporary directory the
  // process was started with.
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = (fs::path(tmp && *tmp ? tmp : "/tmp") / "lumbra-fuzz-XXXXXX").string();
  // mkdtemp replaces the X's in place, so from here on `pattern` holds the real directory name.
  if (!::mkdtemp(pattern.data())) fail("cannot make " + pattern);
  const fs::path root = pattern;
  const struct {
    const char* variable;
    const char* dir;
  } places[] = {{"XDG_DATA_HOME", "data"},
                {"XDG_CONFIG_HOME", "config"},
                {"XDG_CACHE_HOME", "cache"},
                {"HOME", "home"},
                {"TMPDIR", "tmp"}};
  for (const auto& place : places) {
    fs::create_directories(root / place.dir);
    ::setenv(place.variable, (root / place.dir).c_str(), 1);
  }
  return root;
}

}  // namespace

const fs::path& scratchDir() {
  // Never freed: the removal at exit still needs it after static destructors ran.
  static const fs::path* root = [] {
    auto* made = new fs::path(makeScratch());
    std::atexit(removeScratch);
    return made;
  }();
  return *root;
}

void writeFile(const fs::path& path, std::string_view content) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Closing flushes the buffer, so a write that fails only then still shows in the stream state
  // tested next.
  out.close();
  if (!out) fail("cannot write " + path.string());
}

}  // namespace lumbra::fuzzing
