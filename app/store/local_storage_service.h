// The shell's only persistence: one encrypted JSON document per record, in
// four areas under the application support directory, plus the file areas
// where downloaded files and extracted web bundles live.
//
// Records are replaced atomically (temporary file in the same directory,
// flushed, renamed over the old one), so a crash mid-write leaves the previous
// content readable. Every read goes to disk; nothing is cached.
//
// Paths never leave their area: every "/"-separated piece is either cleaned
// (record paths, directory pieces) or, where it is kept unchanged, refused when
// it is "." or ".." or holds a NUL byte.
//
// Threads: everything runs on the loop, except that the local file server's
// thread calls filePath() and resolveDownloadedFile(); those read the root and
// the download root under a lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "toolkit/async/task.h"

namespace lumbra {

namespace fs = std::filesystem;

class CryptoService;

enum class StorageArea { Global, Projects, StaticSdkAssets, DownloadedFiles };

// "__global", "projects", "static-sdk-assets", "downloaded-files".
std::string_view areaDirName(StorageArea area);
// The area whose directory name is exactly `name`.
std::optional<StorageArea> areaFromName(std::string_view name);

// Every character other than ASCII letters, digits, "_" and "-" becomes "_".
std::string cleanPiece(std::string_view piece);

// The record time format: "2024-05-01T09:30:00.125Z", with three more digits
// ("...00.125250Z") when the microseconds are not zero. Always UTC.
std::string formatRecordTime(std::chrono::system_clock::time_point time);

class LocalStorageService {
 public:
  // Records are encrypted with `crypto`, which outlives the service.
  explicit LocalStorageService(const CryptoService& crypto) : m_crypto(crypto) {}

  // Creates the four area directories; idempotent.
  async::Task<void> init();
  bool initialised() const;

  // All below throw std::logic_error with the "not initialized" text before init.
  fs::path root() const;
  fs::path areaDir(StorageArea area) const;

  fs::path recordPath(StorageArea area, std::string_view path) const;
  // Absent when a piece is "." or "..": the caller treats that as a missing file.
  std::optional<fs::path> filePath(StorageArea area, std::string_view path) const;

  // Stores {"createdAt", "updatedAt", "etag" (only when given), "data"}.
  async::Task<void> save(StorageArea area, std::string path, Json data, std::optional<std::string> etag);
  // Stores a raw JSON object; throws std::invalid_argument for anything else.
  async::Task<void> writeJson(StorageArea area, std::string path, Json object);
  // Absent when missing; an unreadable record is logged and also absent.
  async::Task<std::optional<Json>> readJson(StorageArea area, std::string path);
  // The global record's "data", or the whole document when it has none.
  async::Task<std::optional<Json>> readData(std::string path);
  // "delete": true when a record file was deleted.
  async::Task<bool> remove(StorageArea area, std::string path);
  async::Task<std::vector<std::string>> list(StorageArea area, std::optional<std::string> path);
  // Throws std::invalid_argument for an empty id, which would name the whole area.
  async::Task<void> clearProject(std::string projectId);

  // Rereads the global "download_root" record ({"activePath": absolute path or null}).
  async::Task<void> loadDownloadRoot();
  fs::path downloadRootDir() const;
  std::optional<fs::path> downloadRoot() const;
  // Throws std::runtime_error when the path is refused.
  async::Task<fs::path> writeDownloadedFile(std::string path, std::vector<std::uint8_t> bytes);
  async::Task<bool> deleteDownloadedFile(std::string path);
  // Absent when a piece is "." or "..".
  std::optional<fs::path> resolveDownloadedFile(std::string_view path) const;

 private:
  struct Roots {
    fs::path root;
    std::optional<fs::path> downloadRoot;
  };

  // A consistent copy of the roots; throws the "not initialized" error before init.
  Roots roots() const;

  const CryptoService& m_crypto;
  mutable std::mutex m_mutex;  // guards m_root, m_initialised and m_downloadRoot
  bool m_initialised = false;
  fs::path m_root;
  std::optional<fs::path> m_downloadRoot;
};

}  // namespace lumbra
