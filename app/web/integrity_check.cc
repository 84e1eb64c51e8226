/*
 * Compares the web process extension on disk, the loader variables and the inspector state with
 * what this build expects, and returns the differences as one text. run() passes a single list of
 * problems through the checks, then drops repeats and joins the rest, so an early finding does not
 * stop the later checks. The directory path, variables and inspector state come from the
 * IntegrityFacts object, while the directory and its files are read here directly.
 */
#include "app/web/integrity_check.h"

#include <glib.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <system_error>

#include "app/web/web_extension_digest.h"

namespace lumbra {

namespace fs = std::filesystem;

namespace {

// SHA-256 of the file, lower-case hex; nothing when it cannot be read.
std::optional<std::string> sha256Of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  g_autoptr(GChecksum) checksum = g_checksum_new(G_CHECKSUM_SHA256);
  // On the heap: the main thread's stack keeps every page it ever touched.
  constexpr std::size_t kChunk = 64 * 1024;
  auto buffer = std::make_unique_for_overwrite<char[]>(kChunk);
  // The last short read sets the fail state but still delivers bytes, hence the second condition.
  // A file of 100 KiB is hashed as 64 KiB and then 36 KiB, and the third read delivers nothing and
  // ends the loop.
  while (in.read(buffer.get(), kChunk) || in.gcount() > 0)
    g_checksum_update(checksum, reinterpret_cast<const guchar*>(buffer.get()), static_cast<gssize>(in.gcount()));
  // A read error part way gives no digest, so the file counts as unreadable rather than as a
  // different module.
  if (in.bad()) return std::nullopt;
  return std::string(g_checksum_get_string(checksum));
}

// WebKit loads every file of the directory whose name ends so.
bool isModuleName(const std::string& name) { return name.size() > 3 && name.ends_with(".so"); }

// The entries of LD_PRELOAD: separated by colons or white space.
std::vector<std::string> preloadEntries(const std::string& value) {
  std::vector<std::string> entries;
  std::string current;
  for (char c : value) {
    if (c == ':' || c == ' ' || c == '\t' || c == '\n') {
      // Separators in a row produce no empty entries: "a.so::b.so" gives two.
      if (!current.empty()) entries.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) entries.push_back(std::move(current));
  return entries;
}

bool isAllowed(const std::string& entry, const std::vector<std::string>& allowed) {
  const std::string name = fs::path(entry).filename().string();
  // The name itself, or it followed by version numbers only (".8", ".8.0.1").
  auto versionsOnly = [](std::string_view rest) {
    // A dot must be followed by something other than a dot, and all else must be digits. ".8.0.1"
    // passes; ".", ".8." and ".8..1" fail in the loop, and "8" fails at the last test because it
    // has no leading dot.
    for (std::size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] == '.' ? (i + 1 == rest.size() || rest[i + 1] == '.') : !g_ascii_isdigit(rest[i])) return false;
    }
    return rest.empty() || rest.front() == '.';
  };
  return std::any_of(allowed.begin(), allowed.end(), [&](const std::string& a) {
    // An empty allowed name would otherwise match an entry whose file name is empty, such as one
    // ending in a slash.
    return !a.empty() && name.starts_with(a) && versionsOnly(std::string_view(name).substr(a.size()));
  });
}

}  // namespace

IntegrityCheck::Expected IntegrityCheck::thisBuild(std::vector<std::string> allowedPreloads) {
  const auto& digest = build::kWebExtensionDigest;
  Expected expected{std::string(digest.moduleName), {std::string(digest.built)}, std::move(allowedPreloads)};
  if (!digest.stripped.empty()) expected.digests.emplace_back(digest.stripped);
  return expected;
}

IntegrityCheck::IntegrityCheck(std::shared_ptr<const IntegrityFacts> facts, Expected expected)
    : m_facts(std::move(facts)), m_expected(std::move(expected)) {}

std::optional<std::string> IntegrityCheck::run() const {
  std::vector<std::string> problems;
  checkExtensionDirectory(problems);
  checkLoader(problems);
  if (m_facts->inspectorEnabled()) problems.emplace_back("a web inspector is enabled");
  if (problems.empty()) return std::nullopt;
  // A variable seen both at start and now is one problem.
  std::vector<std::string> distinct;
  for (auto& problem : problems)
    if (std::find(distinct.begin(), distinct.end(), problem) == distinct.end()) distinct.push_back(std::move(problem));
  problems = std::move(distinct);
  std::string report = "Web view integrity check failed: ";
  for (std::size_t i = 0; i < problems.size(); ++i) report += (i ? "; " : "") + problems[i];
  return report;
}

void IntegrityCheck::checkExtensionDirectory(std::vector<std::string>& problems) const {
  const fs::path dir = m_facts->extensionDirectory();
  const fs::path module = dir / m_expected.moduleName;
  const auto digest = sha256Of(module);
  if (!digest)
    problems.push_back("the web process extension " + module.string() + " is missing or unreadable");
  else if (std::find(m_expected.digests.begin(), m_expected.digests.end(), *digest) == m_expected.digests.end())
    problems.push_back("the web process extension " + module.string() + " is not the one this build installed");

  std::error_code ec;
  // With an error code the iterator does not throw: a directory that cannot be opened or read
  // further ends the loop and adds no problem of its own.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name == m_expected.moduleName || !isModuleName(name)) continue;
    // A directory named like a module is never loaded.
    std::error_code statError;
    // When the type cannot be determined the call returns false and the entry is reported.
    if (fs::is_directory(it->path(), statError)) continue;
    problems.push_back("the web process extension directory also holds " + name);
  }
}

void IntegrityCheck::checkLoader(std::vector<std::string>& problems) const {
  for (const std::string& value : m_facts->environmentValues("LD_PRELOAD"))
    for (const std::string& entry : preloadEntries(value))
      if (!isAllowed(entry, m_expected.allowedPreloads)) problems.push_back("LD_PRELOAD injects " + entry);
  // The allow-list does not apply here: one entry is enough for a problem.
  for (const std::string& value : m_facts->environmentValues("LD_AUDIT"))
    for (const std::string& entry : preloadEntries(value)) problems.push_back("LD_AUDIT injects " + entry);
}

}  // namespace lumbra
