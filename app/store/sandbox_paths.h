// Deciding by its text whether a path lies inside a directory, and deleting
// inside the application support directory only. The text decides first; a
// deletion also checks the real location, since a link on the way could
// lead elsewhere.
#pragma once

#include <filesystem>

namespace lumbra {

// Lexically normal ("." and ".." and repeated separators resolved, nothing
// else), without a trailing separator ("a/b/" and "a/b" name the same
// directory). A relative path stays relative, so it is never inside an
// absolute directory, and a refusal can name it as given.
std::filesystem::path normalisedPath(const std::filesystem::path& path);

// Whether `target` lies inside `root` or is `root` itself; both already
// normalised.
bool isInsidePath(const std::filesystem::path& target, const std::filesystem::path& root);

enum class SandboxDeletion {
  Deleted,
  NothingThere,
  Outside,  // refused: the path, or the real location of its parent, is outside the sandbox
};

// Deletes `path` (a directory with everything below it) when it lies inside
// `sandbox`. A link is removed itself, never what it points to. Throws
// std::filesystem::filesystem_error when the removal fails.
SandboxDeletion deleteInsideSandbox(const std::filesystem::path& sandbox, const std::filesystem::path& path);

}  // namespace lumbra
