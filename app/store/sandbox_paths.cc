#include "app/store/sandbox_paths.h"

#include <system_error>

namespace lumbra {

namespace fs = std::filesystem;

fs::path normalisedPath(const fs::path& path) {
  auto n = path.lexically_normal();
  // "a/b/" normalises to "a/b/" with an empty last element; compare without it.
  if (!n.has_filename() && n != n.root_path() && n.has_parent_path()) n = n.parent_path();
  return n;
}

bool isInsidePath(const fs::path& target, const fs::path& root) {
  auto t = target.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++t) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (t == target.end() || *t != *r) return false;
  }
  return true;
}

SandboxDeletion deleteInsideSandbox(const fs::path& sandbox, const fs::path& path) {
  const fs::path root = normalisedPath(sandbox);
  const fs::path target = normalisedPath(path);
  if (!isInsidePath(target, root)) return SandboxDeletion::Outside;
  // The text check alone is not enough: a link on the way could lead
  // outside. The real location of the parent must be inside the real sandbox.
  std::error_code ec;
  if (target != root) {
    auto realSandbox = fs::weakly_canonical(root, ec);
    auto realParent = fs::weakly_canonical(target.parent_path(), ec);
    if (ec || !isInsidePath(realParent, realSandbox)) return SandboxDeletion::Outside;
  }
  auto linkStatus = fs::symlink_status(target, ec);
  if (ec || !fs::exists(linkStatus)) return SandboxDeletion::NothingThere;
  // The status of the link itself: a link is removed, never what it points
  // to, and remove_all does not follow the links inside a directory.
  if (fs::is_directory(linkStatus)) {
    fs::remove_all(target);
  } else {
    fs::remove(target);
  }
  return SandboxDeletion::Deleted;
}

}  // namespace lumbra
