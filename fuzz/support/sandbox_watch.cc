/*
 * Takes a snapshot of a directory tree and compares later states with it. begin() stores a map
 * from path to kind and content; check() builds a fresh map through the same list() and aborts at
 * the first mismatch. begin() has to run first, since against an empty map every listed path would
 * count as new.
 */
#include "fuzz/support/sandbox_watch.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

namespace lumbra::fuzzing {

namespace {

std::string contentOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

SandboxWatch::SandboxWatch(fs::path parent, std::vector<fs::path> writable)
    : m_parent(std::move(parent)), m_writable(std::move(writable)) {
  // The slash keeps siblings apart: "/p/out/" covers "/p/out/x" but not "/p/outer". isWritable
  // cuts it off again to match "/p/out" itself.
  for (const auto& dir : m_writable) m_writableText.push_back(dir.lexically_normal().string() + "/");
}

void SandboxWatch::begin() { m_before = list(); }

// The walk gives paths as the parent joined with names, never with "." or
// "..", so the text decides.
bool SandboxWatch::isWritable(std::string_view path) const {
  for (const auto& dir : m_writableText)
    if (path.starts_with(dir) || path == std::string_view(dir).substr(0, dir.size() - 1)) return true;
  return false;
}

SandboxWatch::Listing SandboxWatch::list() const {
  Listing listing;
  std::error_code ec;
  fs::recursive_directory_iterator it(m_parent, fs::directory_options::none, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    if (isWritable(path.native())) {
      // Everything below would match the same prefix, so the walk need not go in.
      it.disable_recursion_pending();
      continue;
    }
    Entry entry;
    entry.type = fs::symlink_status(path, ec).type();
    if (entry.type == fs::file_type::regular) entry.content = contentOf(path);
    if (entry.type == fs::file_type::symlink) entry.content = fs::read_symlink(path, ec).string();
    listing.emplace(path.native(), std::move(entry));
  }
  return listing;
}

void SandboxWatch::check(std::string_view what) const {
  auto report = [what](const std::string& difference) {
    std::fprintf(stderr, "\n%.*s wrote outside where it may: %s\n", static_cast<int>(what.size()), what.data(),
                 difference.c_str());
    std::abort();
  };
  // list() leaves these directories out, so the comparison below could not show that one was
  // replaced by a link.
  for (const auto& dir : m_writable) {
    std::error_code ec;
    if (fs::symlink_status(dir, ec).type() == fs::file_type::symlink) report(dir.string() + " became a link");
  }
  const Listing now = list();
  for (const auto& [path, entry] : now) {
    auto before = m_before.find(path);
    // report() does not return, so `before` is valid on the next line.
    if (before == m_before.end()) report(path + " appeared");
    if (before->second != entry) report(path + " changed");
  }
  for (const auto& [path, entry] : m_before)
    if (!now.count(path)) report(path + " vanished");
}

}  // namespace lumbra::fuzzing
