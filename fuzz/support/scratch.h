// Where a fuzz target may write: a directory of its own process, made before
// GLib first reads the user's directories. XDG_DATA_HOME, XDG_CONFIG_HOME,
// XDG_CACHE_HOME, HOME and TMPDIR point into it, so nothing a target does
// reaches the real home. It is removed when the process exits normally; after
// a crash it stays for the report (scripts/fuzz.sh runs the targets with
// TMPDIR inside the build tree, so leftovers stay there).
#pragma once

#include <filesystem>

namespace lumbra::fuzzing {

namespace fs = std::filesystem;

// The directory, made on the first call (from LLVMFuzzerInitialize, before
// anything asks GLib for a directory). Below it: data/ (XDG_DATA_HOME),
// config/, cache/, home/ and tmp/.
const fs::path& scratchDir();

// Writes `content` to `path` (replacing it), creating its parent; aborts on failure.
void writeFile(const fs::path& path, std::string_view content);

}  // namespace lumbra::fuzzing
