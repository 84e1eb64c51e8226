// The standard directories of the current user.
#pragma once

#include <filesystem>

namespace lumbra {

// $XDG_DATA_HOME/<application id>; not created here.
std::filesystem::path appSupportDir();
// The system temporary directory ($TMPDIR, else /tmp).
std::filesystem::path tempDir();
// The user's Downloads folder, else ~/Downloads.
std::filesystem::path downloadsDir();

}  // namespace lumbra
