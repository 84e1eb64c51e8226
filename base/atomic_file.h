// Replacing a file so that a crash or a full disk mid-write never leaves a
// half-written file: write a temporary file in the same directory, flush it to
// disk, then rename it over the target.
#pragma once

#include <filesystem>
#include <string_view>

namespace lumbra {

// Creates missing parent directories. Throws std::runtime_error (with the
// system's reason) on failure; the previous content is then intact.
void writeFileAtomically(const std::filesystem::path& target, std::string_view content);

}  // namespace lumbra
