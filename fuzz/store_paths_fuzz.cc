// The store's path rules on any text: record paths (recordPath), file paths
// (filePath, and resolveDownloadedFile with and without a download root),
// cleanPiece, and DELETE_PATH's sandbox rules (normalisedPath, isInsidePath,
// deleteInsideSandbox). Input: one byte choosing the area, then the path.
//
// Checked on every input:
// - cleanPiece keeps the length, leaves only ASCII letters, digits, "_" and
//   "-", and changes nothing the second time;
// - a record path lies in its area, each piece below it cleaned, the last
//   ending in ".enc";
// - a file path is refused exactly when a "/"-separated piece is "." or ".."
//   or holds a NUL byte, and otherwise lies in its area (below the download
//   root, where one is set);
// - normalisedPath changes nothing the second time;
// - deleteInsideSandbox removes nothing outside its sandbox, also not through
//   the links inside it that lead out (SandboxWatch), and the text rule alone
//   refuses every path outside. Only paths that lie, by the standard
//   library's own reading, inside this target's directory are ever handed to
//   the deletion; the rest go to the text rule only.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

#include "app/store/local_storage_service.h"
#include "app/store/sandbox_paths.h"
#include "base/json.h"
#include "fuzz/support/sandbox_watch.h"
#include "fuzz/support/scratch.h"
#include "fuzz/support/store_services.h"
#include "toolkit/async/run.h"

namespace {

using namespace lumbra;
namespace fuzzing = lumbra::fuzzing;

constexpr StorageArea kAreas[] = {StorageArea::Global, StorageArea::Projects, StorageArea::StaticSdkAssets,
                                  StorageArea::DownloadedFiles};

std::string printable(std::string_view text) {
  std::string shown;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f) {
      shown += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      shown += hex;
    }
  }
  return shown;
}

[[noreturn]] void fail(const std::string& what, std::string_view path) {
  std::fprintf(stderr, "\n%s (path \"%s\")\n", what.c_str(), printable(path).c_str());
  std::abort();
}

// Below `dir` by its components, with no "." or ".." piece on the way.
bool lexicallyBelow(const fs::path& path, const fs::path& dir) {
  auto p = path.begin();
  for (auto d = dir.begin(); d != dir.end(); ++d, ++p)
    if (p == path.end() || *p != *d) return false;
  for (; p != path.end(); ++p)
    if (*p == "." || *p == "..") return false;
  return true;
}

bool isCleanChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool hasRefusedPiece(std::string_view path) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view piece =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (piece == "." || piece == ".." || piece.find('\0') != std::string_view::npos) return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

struct Places {
  fs::path deleteParent = fuzzing::scratchDir() / "delete";
  fs::path sandbox = deleteParent / "app";
  fs::path outside = deleteParent / "outside";
  fs::path downloadRoot = fuzzing::scratchDir() / "download-root";
};

const Places* g_places = nullptr;
LocalStorageService* g_rooted = nullptr;  // with a download root
fuzzing::SandboxWatch* g_watch = nullptr;

void buildSandbox() {
  const Places& p = *g_places;
  std::error_code ec;
  fs::remove_all(p.sandbox, ec);
  fuzzing::writeFile(p.sandbox / "file.txt", "inside");
  fuzzing::writeFile(p.sandbox / "dir" / "inner.txt", "inside");
  fs::create_directory_symlink("../outside", p.sandbox / "out", ec);
  fs::create_symlink("../outside/keep.txt", p.sandbox / "outfile", ec);
  fs::create_directory_symlink("/", p.sandbox / "root", ec);
}

void checkCleanPiece(std::string_view text) {
  const std::string cleaned = cleanPiece(text);
  if (cleaned.size() != text.size()) fail("cleanPiece changed the length", text);
  for (char c : cleaned)
    if (!isCleanChar(c)) fail("cleanPiece left a character it must replace", text);
  if (cleanPiece(cleaned) != cleaned) fail("cleanPiece changed a cleaned piece", text);
}

void checkRecordPath(StorageArea area, std::string_view text) {
  const fs::path areaDir = fuzzing::store().areaDir(area);
  const fs::path record = fuzzing::store().recordPath(area, text);
  if (!lexicallyBelow(record, areaDir) || record == areaDir) fail("a record path outside its area", text);
  const std::string name = record.filename().string();
  if (name.size() < 4 || !name.ends_with(".enc")) fail("a record path without \".enc\"", text);
  const fs::path below = record.lexically_relative(areaDir);
  for (auto piece = below.begin(); piece != below.end(); ++piece) {
    std::string s = piece->string();
    if (std::next(piece) == below.end()) s.resize(s.size() - 4);
    for (char c : s)
      if (!isCleanChar(c)) fail("a record path with a piece that is not cleaned", text);
  }
}

void checkFilePath(const LocalStorageService& store, StorageArea area, std::string_view text) {
  const bool refused = hasRefusedPiece(text);
  const fs::path base =
      (area == StorageArea::DownloadedFiles && store.downloadRoot()) ? *store.downloadRoot() : store.areaDir(area);
  const auto file = store.filePath(area, text);
  if (refused != !file)
    fail(refused ? "a file path with \".\", \"..\" or NUL was accepted" : "a file path was refused", text);
  if (file && !lexicallyBelow(*file, base)) fail("a file path outside its area", text);

  // The local server's look-up: below the download root, or the area where
  // files saved before the root was set stay.
  const auto downloaded = store.resolveDownloadedFile(text);
  if (refused != !downloaded) fail("a downloaded file's path was refused or accepted against the rule", text);
  const fs::path downloads = store.areaDir(StorageArea::DownloadedFiles);
  if (downloaded && !lexicallyBelow(*downloaded, store.downloadRoot().value_or(downloads)) &&
      !lexicallyBelow(*downloaded, downloads))
    fail("a downloaded file's path outside the download root and its area", text);
}

void checkDeletion(std::string_view text) {
  const Places& p = *g_places;
  if (text.find('\0') != std::string_view::npos) return;  // no such path reaches the file system
  const fs::path given(text);
  const fs::path target = given.is_absolute() ? given : p.sandbox / given;
  const fs::path normal = normalisedPath(target);
  if (normalisedPath(normal) != normal) fail("normalisedPath changed a normalised path", text);
  const bool insideByText = isInsidePath(normal, normalisedPath(p.sandbox));
  const fs::path standard = target.lexically_normal();
  if (insideByText && !lexicallyBelow(standard, p.sandbox))
    fail("the text rule took a path outside the sandbox for one inside", text);
  if (!lexicallyBelow(standard, p.deleteParent)) return;

  try {
    (void)deleteInsideSandbox(p.sandbox, target);
  } catch (const fs::filesystem_error&) {
    // A removal that failed; what it could not remove stays.
  }
  g_watch->check("deleteInsideSandbox");
  buildSandbox();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_places = new Places();
  const Places& p = *g_places;
  fuzzing::writeFile(p.deleteParent / "keep.txt", "beside the sandbox");
  fuzzing::writeFile(p.outside / "keep.txt", "outside the sandbox");
  buildSandbox();
  g_watch = new fuzzing::SandboxWatch(p.deleteParent, {p.sandbox});
  g_watch->begin();

  fuzzing::store();
  g_rooted = new LocalStorageService(fuzzing::storeCipher());
  async::runUntilDone(g_rooted->init());
  async::runUntilDone(
      g_rooted->save(StorageArea::Global, "download_root", Json{{"activePath", p.downloadRoot.string()}}, {}));
  async::runUntilDone(g_rooted->loadDownloadRoot());
  if (g_rooted->downloadRoot() != p.downloadRoot) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const StorageArea area = kAreas[data[0] % 4];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  checkCleanPiece(text);
  checkRecordPath(area, text);
  checkFilePath(fuzzing::store(), area, text);
  checkFilePath(*g_rooted, area, text);
  checkDeletion(text);
  return 0;
}
