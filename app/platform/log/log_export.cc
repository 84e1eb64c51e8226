/*
 * Packs the log directory into a zip archive and passes its path to a hand-over function chosen by
 * the caller. exportLogs drives the sequence: flush the store, list the files, delete earlier
 * archives, claim a new name, fill it, hand it over. Listing and packing run in the background,
 * with the coroutine waiting for each. Failures while listing or writing are logged and replaced
 * by one sentence for the user, whereas hand-over errors pass through. showInFileManager is such a
 * hand-over, trying the file manager over D-Bus before falling back to opening the folder.
 */
#include "app/platform/log/log_export.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/platform/log/log_store.h"
#include "base/atomic_file.h"
#include "base/i18n.h"
#include "lumbra/build_settings.h"
#include "toolkit/async/completer.h"
#include "toolkit/async/worker.h"
#include "toolkit/gobject/gref.h"
#include "toolkit/log/logger.h"

namespace lumbra {

namespace fs = std::filesystem;

// N_ only marks the text for extraction, so the exceptions carry it untranslated and the lookup is
// left to whoever displays it.
const char* const kArchiveFailedText = N_("The log archive could not be written.");

namespace {

const Logger kLog("LogExport");

// Prefix and suffix both build new names and recognise old ones; after a change, archives named
// the former way would no longer be cleaned up.
constexpr const char* kArchivePrefix = "logs-";
constexpr const char* kArchiveSuffix = ".zip";

// An empty source is what tells a directory from a file, both when packing and when exportLogs
// checks that there is anything to share.
struct ZipEntry {
  std::string name;  // relative, "/"-separated
  fs::path source;   // empty for a directory
};

std::vector<ZipEntry> listLogDir(const fs::path& logDir) {
  std::vector<ZipEntry> entries;
  for (const auto& entry : fs::recursive_directory_iterator(logDir)) {
    const std::string name = fs::relative(entry.path(), logDir).generic_string();
    if (entry.is_directory()) {
      entries.push_back({name + "/", {}});
    } else if (entry.is_regular_file()) {
      entries.push_back({name, entry.path()});
    }
  }
  // Directory iteration has no defined order. Sorting gives a stable one and puts a directory
  // before its contents, as "a/" is a prefix of "a/b.bin".
  std::sort(entries.begin(), entries.end(), [](const ZipEntry& a, const ZipEntry& b) { return a.name < b.name; });
  return entries;
}

[[noreturn]] void zipFailure(const std::string& what, zip_error_t* error) {
  // The message belongs to the error object, so it is copied before zip_error_fini releases it.
  const std::string text = what + ": " + zip_error_strerror(error);
  zip_error_fini(error);
  throw std::runtime_error(text);
}

// Builds the archive in memory and writes it in one atomic step, readable by
// the user only: the log may hold personal data.
void writeArchive(const std::vector<ZipEntry>& entries, const fs::path& target) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!buffer) zipFailure("Cannot create the archive", &error);
  zip_source_keep(buffer);  // stays ours after zip_close
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (!archive) {
    zip_source_free(buffer);
    zipFailure("Cannot create the archive", &error);
  }
  // Always throws, so the code after a call to it is not reached. The message is read first
  // because zip_discard destroys the archive that holds it; the buffer reference kept above is
  // then released separately.
  auto fail = [&](const std::string& what) {
    const std::string text = what + ": " + zip_strerror(archive);
    zip_discard(archive);
    zip_source_free(buffer);
    throw std::runtime_error(text);
  };
  for (const auto& entry : entries) {
    if (entry.source.empty()) {
      if (zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8) < 0) fail("Cannot add " + entry.name);
      continue;
    }
    // Length -1 means up to the end of the file. The contents are read only during zip_close, so
    // the log files must stay in place until then and a read error can surface there.
    zip_source_t* file = zip_source_file(archive, entry.source.c_str(), 0, -1);
    if (!file) fail("Cannot read " + entry.source.string());
    if (zip_file_add(archive, entry.name.c_str(), file, ZIP_FL_ENC_UTF_8) < 0) {
      // zip_file_add takes over the source only on success; after a failure it is still ours to
      // free.
      zip_source_free(file);
      fail("Cannot add " + entry.name);
    }
  }
  if (zip_close(archive) < 0) fail("Cannot write the archive");

  std::string bytes;
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_source_stat(buffer, &stat) < 0 || zip_source_open(buffer) < 0) {
    zip_source_free(buffer);
    throw std::runtime_error("Cannot read the finished archive");
  }
  bytes.resize(stat.size);
  const zip_int64_t read = zip_source_read(buffer, bytes.data(), bytes.size());
  zip_source_close(buffer);
  zip_source_free(buffer);
  // A short read counts as a failure, so an incomplete archive is not written to the target.
  if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size)
    throw std::runtime_error("Cannot read the finished archive");
  writeFileAtomically(target, bytes);
}

using ResultRef = gobject::GRef<GAsyncResult>;

// Runs one GIO asynchronous call and resumes with its result; `start` is
// called at once with the callback and its data.
async::Task<ResultRef> awaitResult(std::function<void(GAsyncReadyCallback, gpointer)> start) {
  async::Completer<ResultRef> done;
  start(
      [](GObject*, GAsyncResult* result, gpointer data) {
        // The heap copy carries the completer through the C callback and is deleted there, so
        // `start` must arrange for exactly one callback: without it the coroutine would wait
        // forever. The result is retained because GIO may drop its own reference once the callback
        // returns.
        auto* carried = static_cast<async::Completer<ResultRef>*>(data);
        auto completer = *carried;
        delete carried;
        completer.resolve(ResultRef::retain(result));
      },
      new async::Completer<ResultRef>(done));
  co_return co_await done.wait();
}

// Clearing through the reference also resets the caller's pointer to null, as GLib requires before
// the variable is passed to another call.
std::string takeError(GError*& error, const char* fallback) {
  std::string text = error ? error->message : fallback;
  g_clear_error(&error);
  return text;
}

// Asks the desktop's file manager to show the file selected in its folder.
async::Task<void> showItem(std::string uri) {
  GError* error = nullptr;
  ResultRef got = co_await awaitResult(
      [](GAsyncReadyCallback cb, gpointer data) { g_bus_get(G_BUS_TYPE_SESSION, nullptr, cb, data); });
  auto bus = gobject::GRef<GDBusConnection>::adopt(g_bus_get_finish(got.get(), &error));
  if (!bus) throw std::runtime_error(takeError(error, "no session bus"));
  ResultRef called = co_await awaitResult([&](GAsyncReadyCallback cb, gpointer data) {
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", uri.c_str());
    // The 5000 ms timeout turns a file manager that does not answer into an error, which lets
    // showInFileManager go on to the folder.
    g_dbus_connection_call(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, cb, data);
  });
  GVariant* reply = g_dbus_connection_call_finish(bus.get(), called.get(), &error);
  if (!reply) throw std::runtime_error(takeError(error, "ShowItems failed"));
  g_variant_unref(reply);
}

async::Task<void> openFolder(std::string uri) {
  GError* error = nullptr;
  ResultRef launched = co_await awaitResult([&](GAsyncReadyCallback cb, gpointer data) {
    g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, cb, data);
  });
  if (!g_app_info_launch_default_for_uri_finish(launched.get(), &error))
    throw std::runtime_error(takeError(error, "no application for folders"));
}

std::string fileUri(const fs::path& path) {
  // Fails for a relative path, since a file URI needs an absolute one.
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (!uri) throw std::runtime_error("Cannot name " + path.string() + " as a URI");
  std::string text = uri;
  g_free(uri);
  return text;
}

}  // namespace

async::Task<void> showInFileManager(fs::path file) {
  std::string why;
  try {
    co_await showItem(fileUri(file));
    co_return;
  } catch (const std::exception& e) {
    // Only the reason is kept here, because co_await is not allowed inside a catch handler; the
    // fallback therefore runs after it. If that fails too, the final error names both reasons.
    why = e.what();
  }
  try {
    co_await openFolder(fileUri(file.parent_path()));
  } catch (const std::exception& e) {
    throw std::runtime_error("Cannot show " + file.string() + ": " + why + "; " + e.what());
  }
}

namespace {

// A directory of the user's own: the runtime directory is private to the
// user by the desktop's rules, and so is the cache directory below the home.
std::optional<fs::path> ownDirectoryIn(const char* base) {
  if (!base || !*base) return std::nullopt;
  const fs::path dir = fs::path(base) / std::string(build::kAppId);
  // Also succeeds when the directory already exists, so repeated exports reuse it.
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return std::nullopt;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return std::nullopt;
  return dir;
}

// Earlier exports are superseded by the new one.
void removeEarlierArchives(const fs::path& dir) {
  // Errors from opening the directory or removing a file are ignored: a leftover archive is no
  // reason to refuse a new export.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kArchivePrefix, 0) == 0 && entry.path().extension() == kArchiveSuffix && entry.is_regular_file(ec)) {
      fs::remove(entry.path(), ec);
    }
  }
}

// Claims a new name: created exclusively, mode 0600, so no other process can
// have put a file or a link there first.
fs::path claimArchiveName(const fs::path& dir) {
  std::string name = (dir / (std::string(kArchivePrefix) + "XXXXXX" + kArchiveSuffix)).string();
  // The six X are replaced inside `name` itself, giving for instance "logs-aB3xYz.zip". Only the
  // name is needed, so the descriptor is closed and the empty file stays as a placeholder for
  // writeArchive to replace.
  const int fd = g_mkstemp_full(name.data(), O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("Cannot create an archive in " + dir.string() + ": " + g_strerror(errno));
  ::close(fd);
  return name;
}

}  // namespace

fs::path logArchiveDir() {
  if (auto dir = ownDirectoryIn(g_get_user_runtime_dir())) return *dir;
  if (auto dir = ownDirectoryIn(g_get_user_cache_dir())) return *dir;
  throw std::runtime_error("Neither the runtime nor the cache directory can hold the log archive");
}

async::Task<bool> exportLogs(LogStore& store, LogHandOver handOver) {
  // Flushing comes first so that lines still held in memory are in the files before they are
  // listed.
  co_await store.flush();
  const auto dir = store.logDir();
  if (!store.initialised() || !dir) co_return false;
  std::error_code ec;
  if (!fs::is_directory(*dir, ec)) co_return false;
  // Awaiters are named: GCC 12 destroys a lambda temporary in a co_await
  // expression twice.
  std::vector<ZipEntry> entries;
  bool listed = false;
  try {
    auto listing = async::runInBackground([d = *dir] { return listLogDir(d); });
    entries = co_await listing;
    listed = true;
  } catch (const std::exception& e) {
    kLog.error("Listing the log directory failed", e);
  }
  if (!listed) throw std::runtime_error(kArchiveFailedText);
  // Directories alone do not count, so a tree of empty folders returns false and leaves earlier
  // archives untouched.
  const bool anyFile = std::any_of(entries.begin(), entries.end(), [](const ZipEntry& e) { return !e.source.empty(); });
  if (!anyFile) co_return false;

  fs::path archive;
  bool written = false;
  try {
    const fs::path archiveDir = logArchiveDir();
    // Must precede claiming the name: the new placeholder matches the same pattern and would be
    // deleted as well.
    removeEarlierArchives(archiveDir);
    archive = claimArchiveName(archiveDir);
    // The entries are moved, as they are not used again, but the path is copied, since the
    // clean-up and the hand-over below still need it.
    auto writing = async::runInBackground([entries = std::move(entries), archive] { writeArchive(entries, archive); });
    co_await writing;
    written = true;
  } catch (const std::exception& e) {
    kLog.error("Writing the log archive failed", e);
  }
  if (!written) {
    // The path is empty if the failure came before a name was claimed; otherwise the placeholder
    // is removed, with any removal error ignored.
    if (!archive.empty()) fs::remove(archive, ec);
    throw std::runtime_error(kArchiveFailedText);
  }

  // Outside the try block, so the caller sees the hand-over's own exception. The archive then
  // stays on disk until a later export removes it.
  co_await handOver(archive);
  co_return true;
}

}  // namespace lumbra
