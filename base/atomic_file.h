// Replacing a file so that a crash, a power cut or a full disk mid-write never
// leaves a half-written file: write a temporary file in the same directory,
// flush it to disk, rename it over the target, then flush the directory so
// the rename itself is on disk.
//
// A process killed mid-write can leave its temporary file behind (named
// ".TARGET.XXXXXX.tmp"); the owners of the directories remove such leftovers
// at their next start (removeAtomicWriteLeftovers).
#pragma once

#include <filesystem>
#include <string_view>

namespace lumbra {

// Creates missing parent directories. Throws std::system_error (with the
// system's error code and reason, for example ENOSPC) on failure; the previous
// content is then intact and no temporary file is left.
void writeFileAtomically(const std::filesystem::path& target, std::string_view content);

// Whether `name` is the name of a temporary file of writeFileAtomically.
bool isAtomicWriteLeftover(std::string_view name);

// Removes the temporary files of interrupted writes in `dir` and every
// directory below it (symbolic links are not followed). Gives how many were
// removed; never throws.
std::size_t removeAtomicWriteLeftovers(const std::filesystem::path& dir) noexcept;

}  // namespace lumbra
