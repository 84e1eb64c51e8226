/*
 * Keeps encrypted JSON records and plain downloaded files under one application directory, with a
 * subdirectory per area. Records are located by recordPath(): save() wraps the data with its times
 * and hands it to writeJson(), readJson() reverses the encryption and readData() takes the data
 * out of the wrapping. Downloaded files are located by filePath() and may live under a separate
 * download root, which loadDownloadRoot() reads from a record. init() has to finish first, because
 * paths come from roots(), which throws until then. m_mutex is held only while the root fields are
 * copied or set, not during file access.
 */
#include "app/store/local_storage_service.h"

#include <ctime>
#include <stdexcept>
#include <vector>

#include "app/platform/crypto/crypto_service.h"
#include "base/atomic_file.h"
#include "base/file_read.h"
#include "base/path_pieces.h"
#include "base/platform_dirs.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/worker.h"
#include "toolkit/log/logger.h"

namespace lumbra {

namespace {

constexpr const char* kNotInitialised =
    "LocalStorageService not initialized. Call LocalStorageService.instance.init() first.";
constexpr std::string_view kRecordSuffix = ".enc";
// init() creates directories and areaFromName() finds names by walking this table, so an area left
// out of it would get neither.
constexpr StorageArea kAllAreas[] = {StorageArea::Global, StorageArea::Projects, StorageArea::StaticSdkAssets,
                                     StorageArea::DownloadedFiles};

const Logger& log() {
  static const Logger logger("Storage");
  return logger;
}

// Every piece between "/" separators, empty ones included (the record rule
// needs to know whether the path ended in "/").
std::vector<std::string_view> splitPieces(std::string_view path) { return splitAtSlashes(path, EmptyPieces::Keep); }

// A piece kept as it is must not climb out of its directory. A NUL byte would
// cut the name short at the system call, so "..\0x" would act as "..".
bool isRefusedPiece(std::string_view piece) {
  return piece == "." || piece == ".." || piece.find('\0') != std::string_view::npos;
}

bool hasRefusedPiece(const std::vector<std::string_view>& pieces) {
  for (auto piece : pieces) {
    if (isRefusedPiece(piece)) return true;
  }
  return false;
}

// The non-empty pieces, unchanged, joined under `base`.
fs::path joinUnchanged(fs::path base, const std::vector<std::string_view>& pieces) {
  for (auto piece : pieces) {
    // An empty piece would append a bare separator. The pieces were split at "/", so none is
    // absolute and "/=" cannot replace the base.
    if (!piece.empty()) base /= std::string(piece);
  }
  return base;
}

void trimTrailingWhitespace(std::string& text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
}

}  // namespace

std::string_view areaDirName(StorageArea area) {
  switch (area) {
    case StorageArea::Global: return "__global";
    case StorageArea::Projects: return "projects";
    case StorageArea::StaticSdkAssets: return "static-sdk-assets";
    case StorageArea::DownloadedFiles: return "downloaded-files";
  }
  return "__global";
}

std::optional<StorageArea> areaFromName(std::string_view name) {
  for (auto area : kAllAreas) {
    if (areaDirName(area) == name) return area;
  }
  return std::nullopt;
}

// Works byte by byte and keeps the length: "é.txt" in UTF-8 becomes "___txt", two underscores for
// the letter and one for the dot. Different names can meet, as "a.b" and "a_b" do.
std::string cleanPiece(std::string_view piece) {
  std::string out(piece);
  for (char& c : out) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!keep) c = '_';
  }
  return out;
}

// UTC with three fraction digits, or six when the microseconds need them: 1,500,000 microseconds
// after the epoch end in "01.500Z", 1,500,250 in "01.500250Z".
std::string formatRecordTime(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  auto sinceEpoch = duration_cast<microseconds>(time.time_since_epoch());
  // floor rounds towards the past, so the remainder is never negative: one microsecond before the
  // epoch is second -1 plus 999,999 microseconds.
  auto secs = floor<seconds>(sinceEpoch);
  auto micros = (sinceEpoch - secs).count();
  std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm utc{};
  gmtime_r(&t, &utc);
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", utc.tm_year + 1900, utc.tm_mon + 1,
                        utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(micros / 1000));
  std::string out(buf, static_cast<std::size_t>(n));
  if (micros % 1000 != 0) {
    std::snprintf(buf, sizeof buf, "%03d", static_cast<int>(micros % 1000));
    out += buf;
  }
  out += 'Z';
  return out;
}

async::Task<void> LocalStorageService::init() {
  // A repeated call changes nothing.
  if (initialised()) co_return;
  fs::path root = appSupportDir();
  // With a relative root, the location of the data would depend on the current directory.
  if (root.empty() || !root.is_absolute()) throw std::runtime_error("No application support directory");
  for (auto area : kAllAreas) fs::create_directories(root / areaDirName(area));
  // A process killed while replacing a record leaves its temporary file;
  // removed before the first write of this run can start one of its own.
  std::vector<fs::path> recordDirs;
  // The bundle area is not swept here; installBundleArchive removes its own leftovers when asked
  // to.
  for (auto area : {StorageArea::Global, StorageArea::Projects, StorageArea::DownloadedFiles})
    recordDirs.push_back(root / areaDirName(area));
  // The directories are captured by value, so the background job shares no state with this object.
  auto sweep = [recordDirs] {
    std::size_t removed = 0;
    for (const auto& dir : recordDirs) removed += removeAtomicWriteLeftovers(dir);
    return removed;
  };
  const std::size_t leftovers = co_await async::runInBackground(std::move(sweep));
  if (leftovers > 0) log().warn("Removed " + std::to_string(leftovers) + " unfinished writes of an earlier run");
  {
    // Set last and under one lock: whoever sees m_initialised also sees the root, with its
    // directories in place. An exception before this point leaves the service uninitialised, and
    // init() can be called again.
    std::lock_guard lock(m_mutex);
    m_root = root;
    m_initialised = true;
  }
  log().success("Initialized at " + root.string());
}

bool LocalStorageService::initialised() const {
  std::lock_guard lock(m_mutex);
  return m_initialised;
}

// Hands out copies, so a caller works on one matching pair of roots without holding the lock. It
// is also the check that init() has run.
LocalStorageService::Roots LocalStorageService::roots() const {
  std::lock_guard lock(m_mutex);
  if (!m_initialised) throw std::logic_error(kNotInitialised);
  return Roots{m_root, m_downloadRoot};
}

fs::path LocalStorageService::root() const { return roots().root; }

fs::path LocalStorageService::areaDir(StorageArea area) const { return roots().root / areaDirName(area); }

fs::path LocalStorageService::recordPath(StorageArea area, std::string_view path) const {
  // Cleaning leaves only letters, digits, "_" and "-", so no piece can be "."
  // or ".." (they become "_" and "__") and nothing can leave the area.
  std::vector<std::string> pieces;
  for (auto piece : splitPieces(path)) pieces.push_back(cleanPiece(piece));
  // Added after cleaning, which would turn its dot into "_". "a/b.c" gives "a/b_c.enc"; a path
  // ending in "/", such as "a/", gives "a/.enc".
  pieces.back() += kRecordSuffix;
  fs::path file = areaDir(area);
  for (const auto& piece : pieces) {
    if (!piece.empty()) file /= piece;
  }
  return file;
}

// Unlike recordPath(), this keeps the file name as it is and adds no suffix: "p.1/photo.v2.jpg"
// becomes "p_1/photo.v2.jpg". Because names are kept, pieces such as ".." are refused with an
// empty result.
std::optional<fs::path> LocalStorageService::filePath(StorageArea area, std::string_view path) const {
  Roots r = roots();
  auto pieces = splitPieces(path);
  if (hasRefusedPiece(pieces)) return std::nullopt;
  // Bundle paths keep their directory names too, so "abc/js.min/app.js" stays unchanged.
  if (area == StorageArea::StaticSdkAssets) return joinUnchanged(r.root / areaDirName(area), pieces);

  fs::path base = r.root / areaDirName(area);
  // Only downloaded files move with the download root; the other areas stay under the application
  // directory.
  if (area == StorageArea::DownloadedFiles && r.downloadRoot) base = *r.downloadRoot;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    bool isFileName = i + 1 == pieces.size();
    std::string piece = isFileName ? std::string(pieces[i]) : cleanPiece(pieces[i]);
    if (!piece.empty()) base /= piece;
  }
  return base;
}

async::Task<void> LocalStorageService::save(StorageArea area, std::string path, Json data,
                                            std::optional<std::string> etag) {
  std::string now = formatRecordTime(async::clock().wallNow());
  std::string createdAt = now;
  // An update keeps the creation time of the record it replaces. If the old record cannot be read,
  // readJson() gives nothing and the new record counts as created now.
  if (fs::exists(recordPath(area, path))) {
    auto previous = co_await readJson(area, path);
    if (previous) {
      auto it = previous->find("createdAt");
      if (it != previous->end() && it->is_string()) createdAt = it->get<std::string>();
    }
  }
  Json record = Json::object();
  record["createdAt"] = std::move(createdAt);
  record["updatedAt"] = std::move(now);
  if (etag) record["etag"] = std::move(*etag);
  record["data"] = std::move(data);
  co_await writeJson(area, std::move(path), std::move(record));
}

async::Task<void> LocalStorageService::writeJson(StorageArea area, std::string path, Json object) {
  fs::path file = recordPath(area, path);
  // readJson() accepts only objects, so anything else is refused here instead of being lost on
  // reading.
  if (!object.is_object()) throw std::invalid_argument("writeJson needs a JSON object for " + path);
  // Written to a temporary file and renamed over the old record: a crash or a
  // full disk midway leaves the previous record whole.
  writeFileAtomically(file, m_crypto.encryptJson(object));
  co_return;
}

async::Task<std::optional<Json>> LocalStorageService::readJson(StorageArea area, std::string path) {
  // Outside the try block, so that a call before init() throws instead of looking like a missing
  // record.
  fs::path file = recordPath(area, path);
  try {
    std::optional<std::string> read = readFileContents(file);
    // Missing is the common "no record"; only a record that is there but
    // cannot be read is an error. Asked after the fact: a read costs no more.
    if (!read && !fs::exists(file)) co_return std::nullopt;
    if (!read) throw std::runtime_error("Cannot read " + file.string());
    std::string text = std::move(*read);
    trimTrailingWhitespace(text);
    Json value = m_crypto.decryptJson(text);
    if (!value.is_object()) throw std::runtime_error("stored value is not a JSON object");
    co_return value;
  } catch (const std::exception& e) {
    // A damaged record is logged and then looks to the caller like a missing one.
    log().error("readJson error for " + path, e);
  }
  co_return std::nullopt;
}

// Returns the "data" part of a record written by save(). A record without that key, as writeJson()
// can store, comes back whole.
async::Task<std::optional<Json>> LocalStorageService::readData(std::string path) {
  auto document = co_await readJson(StorageArea::Global, std::move(path));
  if (!document) co_return std::nullopt;
  auto it = document->find("data");
  if (it != document->end()) co_return Json(std::move(*it));
  co_return document;
}

async::Task<bool> LocalStorageService::remove(StorageArea area, std::string path) {
  fs::path file = recordPath(area, path);
  // Tells the caller whether there was a record; the directories above it stay, even when empty.
  if (!fs::exists(file)) co_return false;
  fs::remove(file);
  co_return true;
}

// Lists the records directly in one directory, not those further down. Names come back as stored,
// cleaned and without the suffix, so a record saved as "a.b" is listed as "a_b".
async::Task<std::vector<std::string>> LocalStorageService::list(StorageArea area, std::optional<std::string> path) {
  fs::path dir = areaDir(area);
  if (path) {
    for (auto piece : splitPieces(*path)) {
      if (!piece.empty()) dir /= cleanPiece(piece);
    }
  }
  std::vector<std::string> names;
  // Iterating a missing directory would throw; here it counts as empty.
  if (!fs::exists(dir)) co_return names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::string name = entry.path().filename().string();
    // Files without the record suffix are not records and are skipped.
    if (name.size() < kRecordSuffix.size() || !name.ends_with(kRecordSuffix)) continue;
    name.resize(name.size() - kRecordSuffix.size());
    names.push_back(std::move(name));
  }
  co_return names;
}

async::Task<void> LocalStorageService::clearProject(std::string projectId) {
  Roots r = roots();
  // Cleaned as recordPath() and filePath() clean a leading directory, so the same id names the
  // same directory. It also turns ".." into "__", which stays inside the area.
  std::string id = cleanPiece(projectId);
  // An empty id would name the area directory itself and wipe every project.
  if (id.empty()) throw std::invalid_argument("Missing projectId");
  fs::remove_all(r.root / areaDirName(StorageArea::Projects) / id);
  // Files saved before a download root was set are still in the area directory, so both places are
  // cleared. remove_all accepts a path that does not exist.
  fs::remove_all(r.root / areaDirName(StorageArea::DownloadedFiles) / id);
  if (r.downloadRoot) fs::remove_all(*r.downloadRoot / id);
  co_return;
}

async::Task<void> LocalStorageService::loadDownloadRoot() {
  // Called only for its check. Inside the try block, the exception for a missing init() would be
  // logged and swallowed.
  roots();
  try {
    auto value = co_await readData("download_root");
    // readData() also gives nothing for an unreadable record, so in that case too the default
    // directory is used again.
    if (!value || !value->is_object()) {
      std::lock_guard lock(m_mutex);
      m_downloadRoot.reset();
      co_return;
    }
    // Filled and checked before m_downloadRoot is touched: a bad path throws to the handler below
    // and the root in use stays. A missing or null "activePath" leaves this empty, which resets
    // the root.
    std::optional<fs::path> next;
    std::string shown = "null";
    auto it = value->find("activePath");
    if (it != value->end() && !it->is_null()) {
      if (!it->is_string()) throw std::runtime_error("activePath is not a string");
      std::string text = it->get<std::string>();
      // Downloaded files are addressed relative to this directory; a relative
      // or truncated name would point somewhere unrelated.
      if (text.find('\0') != std::string::npos || !fs::path(text).is_absolute())
        throw std::runtime_error("activePath is not an absolute path: " + text);
      next = fs::path(text);
      shown = text;
    }
    {
      std::lock_guard lock(m_mutex);
      m_downloadRoot = std::move(next);
    }
    log().info("Download root config loaded: active=" + shown);
  } catch (const std::exception& e) {
    log().error("Failed to load download root config", e);
  }
}

fs::path LocalStorageService::downloadRootDir() const {
  Roots r = roots();
  return r.downloadRoot ? *r.downloadRoot : r.root / areaDirName(StorageArea::DownloadedFiles);
}

std::optional<fs::path> LocalStorageService::downloadRoot() const { return roots().downloadRoot; }

async::Task<fs::path> LocalStorageService::writeDownloadedFile(std::string path, std::vector<std::uint8_t> bytes) {
  auto target = filePath(StorageArea::DownloadedFiles, path);
  if (!target) throw std::runtime_error("Refused file path: " + path);
  // The view carries the length, so zero bytes in the content do not end it early.
  writeFileAtomically(*target, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  co_return *target;
}

async::Task<bool> LocalStorageService::deleteDownloadedFile(std::string path) {
  Roots r = roots();
  auto pieces = splitPieces(path);
  if (hasRefusedPiece(pieces)) co_return false;
  // filePath() refuses the same pieces as the test above, so its result can be dereferenced. For
  // "p.1/a.txt" under a download root the order is "p_1/a.txt" there, "p.1/a.txt" there, then
  // "p.1/a.txt" in the area directory.
  std::vector<fs::path> candidates{*filePath(StorageArea::DownloadedFiles, path)};
  // Files saved before the download root was set stay where they were.
  if (r.downloadRoot) {
    candidates.push_back(joinUnchanged(*r.downloadRoot, pieces));
    candidates.push_back(joinUnchanged(r.root / areaDirName(StorageArea::DownloadedFiles), pieces));
  }
  for (const auto& candidate : candidates) {
    // Only the first match is deleted, and a path that names a directory is not touched.
    if (fs::is_regular_file(candidate)) {
      fs::remove(candidate);
      co_return true;
    }
  }
  co_return false;
}

// Looks names up unchanged, without the cleaning of filePath(). The result need not exist: when
// neither place has the file, the path under the download root is returned.
std::optional<fs::path> LocalStorageService::resolveDownloadedFile(std::string_view path) const {
  Roots r = roots();
  auto pieces = splitPieces(path);
  if (hasRefusedPiece(pieces)) return std::nullopt;
  fs::path areaBase = r.root / areaDirName(StorageArea::DownloadedFiles);
  fs::path candidate = joinUnchanged(r.downloadRoot ? *r.downloadRoot : areaBase, pieces);
  if (r.downloadRoot) {
    std::error_code ec;
    // With the error code, a place that cannot be examined counts as not having the file instead
    // of throwing.
    if (!fs::exists(candidate, ec)) {
      fs::path fallback = joinUnchanged(areaBase, pieces);
      if (fs::exists(fallback, ec)) return fallback;
    }
  }
  return candidate;
}

}  // namespace lumbra
