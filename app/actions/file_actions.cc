// File-system abilities a web page lacks: downloads with progress, zip
// extraction, directory listing and deletion inside the application support
// directory, saving where the user chooses, and file probes.
#include "app/actions/file_actions.h"

#include <fcntl.h>
#include <glib.h>

#include <functional>
#include <system_error>

#include "app/actions/progress_throttle.h"
#include "app/bridge/action_answers.h"
#include "app/bridge/bridge_handler.h"
#include "app/bridge/payload.h"
#include "app/device/save_dialog.h"
#include "app/platform/net/app_dio.h"
#include "app/platform/net/file_download.h"
#include "app/server/file_server.h"
#include "app/store/directory_listing.h"
#include "app/store/local_storage_service.h"
#include "app/store/sandbox_paths.h"
#include "app/store/zip_extraction.h"
#include "base/atomic_file.h"
#include "base/base64.h"
#include "base/file_read.h"
#include "base/hex.h"
#include "base/i18n.h"
#include "base/path_pieces.h"
#include "base/platform_dirs.h"
#include "base/utf8.h"
#include "toolkit/async/worker.h"
#include "toolkit/log/logger.h"

namespace lumbra {

namespace {

const Logger kLog("Bridge");
const Logger kProbeLog("FsProbe");

// For the two actions that take the whole body into memory. downloadToPath sets the same status
// rule itself, since it also adds the page's headers.
HttpRequestOptions bytesRequest() {
  HttpRequestOptions options;
  options.validateStatus = acceptBelow400;
  return options;
}

// The URL of a downloaded file as written: folders cleaned the way the store
// cleans them, so that the URL addresses the file just written.
std::optional<std::string> localUrlFor(const FileServer& server, const std::string& path) {
  // Empty pieces are dropped, so "a//b/c.pdf" gives a, b and c.pdf: the folder becomes the cleaned
  // "a/b" and the file name is c.pdf.
  const auto parts = splitAtSlashes(path, EmptyPieces::Drop);
  // An empty path, or one made of slashes only, names no file and so has no URL.
  if (parts.empty()) return std::nullopt;
  std::string folder;
  // The bound i + 1 leaves out the last piece, which is the file name and is handed on as it
  // stands.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (!folder.empty()) folder += '/';
    folder += cleanPiece(parts[i]);
  }
  // A file directly in the download root has no folder to pass to downloadedFileUrl, so its URL is
  // put together here from the base URL; without a base URL there is none.
  if (folder.empty()) {
    auto base = server.baseUrl();
    if (!base) return std::nullopt;
    return *base + "/downloaded-files/" + std::string(parts.back());
  }
  return server.downloadedFileUrl(folder, parts.back());
}

// To be called once the write has succeeded, since "success" is fixed to true. The two optional
// values are treated differently: "localUrl" is present and null when there is no URL, while
// "downloadRoot" is left out altogether.
Json savedFileAnswer(const FileActionDeps& deps, const std::string& path) {
  Json answer{{"success", true}};
  auto url = localUrlFor(deps.server, path);
  answer["localUrl"] = url ? Json(*url) : Json(nullptr);
  answer["path"] = path;
  if (auto root = deps.storage.downloadRoot()) answer["downloadRoot"] = root->string();
  return answer;
}

// Built from the range and not from a C string, so zero bytes inside the data are kept.
std::string bytesToString(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

async::Task<Json> getAppSupportDir(ActionCall) {
  auto dir = appSupportDir();
  if (dir.empty()) throw std::runtime_error("Unable to get application support directory");
  co_return Json{{"success", true}, {"path", dir.string()}};
}

// Progress events for the page, throttled: {"action", "received", "total",
// "progress"} and the keys of `meta`. Nothing is sent once the page is gone.
ProgressCallback pageProgress(std::weak_ptr<BridgeHandler> page, std::string action, std::optional<Json> meta) {
  // Shared, so that copies of the callback count against one throttle instead of each starting
  // afresh.
  auto throttle = std::make_shared<ProgressThrottle>();
  return [page = std::move(page), throttle, action = std::move(action), meta = std::move(meta)](std::int64_t received,
                                                                                                std::int64_t total) {
    if (!throttle->shouldSend(received, total)) return;
    auto handler = page.lock();
    if (!handler) return;
    // With 50 of 200 bytes received the progress is 0.25. A total of 0 or below, as when the size
    // is not known, gives 0.0 and avoids the division.
    Json event{{"action", action},
               {"received", received},
               {"total", total},
               {"progress", total >= 1 ? static_cast<double>(received) / static_cast<double>(total) : 0.0}};
    // Merged last, so a key in meta that is also one of the four above replaces its value.
    if (meta)
      for (auto& [key, value] : meta->items()) event[key] = value;
    handler->sendToPage(event);
  };
}

// Header values that are not text are sent as their JSON text.
HeaderList headersOf(const std::optional<Json>& headers) {
  // A header given as the number 5 is sent as "5" and one given as true as "true". Without headers
  // the list is empty.
  HeaderList list;
  if (headers)
    for (auto& [name, value] : headers->items())
      list.emplace_back(name, value.is_string() ? value.get<std::string>() : value.dump());
  return list;
}

// Catches its own exceptions, so a malformed payload, a failed transfer and a failed write all end
// as a failure answer, with a line in the log.
async::Task<Json> downloadToPath(ActionCall call) {
  try {
    const Json& p = payload::objectOf(call);
    auto url = payload::optString(p, "url");
    if (payload::missingOrEmpty(url)) co_return failureAnswer("Missing \"url\" in payload");
    auto destPath = payload::optString(p, "destPath");
    if (payload::missingOrEmpty(destPath)) co_return failureAnswer("Missing \"destPath\" in payload");
    HttpRequestOptions options;
    options.validateStatus = acceptBelow400;
    options.headers = headersOf(payload::optObject(p, "headers"));
    ProgressCallback progress;
    // Without "progressAction" the callback stays empty and "progressMeta" is not even read.
    // pageProgress gets the handler as a weak pointer, so the callback by itself does not keep it
    // alive.
    if (auto action = payload::optString(p, "progressAction"))
      progress = pageProgress(call.handler, std::move(*action), payload::optObject(p, "progressMeta"));
    const auto size =
        co_await downloadReplacing(call.handler->client(), *url, *destPath, std::move(options), std::move(progress));
    co_return Json{{"success", true}, {"filePath", *destPath}, {"size", size}};
  } catch (const std::exception& e) {
    kLog.error("DOWNLOAD_TO_PATH", e);
    co_return failureAnswer(e.what());
  }
}

async::Task<Json> extractZip(ActionCall call) {
  const Json& p = payload::objectOf(call);
  auto zipPath = payload::optString(p, "zipPath");
  if (payload::missingOrEmpty(zipPath)) co_return failureAnswer("Missing \"zipPath\" in payload");
  auto destDir = payload::optString(p, "destDir");
  // The destination is emptied unless the page says otherwise; with false, the archive is unpacked
  // over what is already there.
  bool wipeDest = payload::optBool(p, "wipeDest").value_or(true);
  std::error_code ec;
  // Checked before the wipe below, so that a wrong zip path leaves the existing destination
  // untouched.
  if (!fs::is_regular_file(*zipPath, ec)) co_return failureAnswer("ZIP not found at " + *zipPath);

  // A destination that is absent or only blanks falls back to a folder beside the archive:
  // "/data/pack.zip" is unpacked into "/data/extracted".
  bool blank = !destDir || destDir->find_first_not_of(" \t\r\n") == std::string::npos;
  fs::path dest = blank ? fs::path(*zipPath).parent_path() / "extracted" : fs::path(*destDir);
  // symlink_status looks at the link itself, so a link whose target is gone is found as well.
  // remove_all likewise removes a link and not what it points to.
  if (wipeDest && fs::exists(fs::symlink_status(dest))) fs::remove_all(dest);
  fs::create_directories(dest);

  fs::path archivePath(*zipPath);
  // The argument types pick the extracting function of the store, not this action of the same
  // name. The job owns copies of both paths because it runs on another thread.
  auto job = [archivePath, dest] { return extractZip(ZipSource::onDisk(archivePath), dest); };
  auto result = co_await async::runInBackground(std::move(job));
  co_return Json{{"success", true}, {"extractDir", dest.string()}, {"fileCount", result.files}};
}

async::Task<Json> listDir(ActionCall call) {
  const Json& p = payload::objectOf(call);
  auto path = payload::optString(p, "path");
  if (payload::missingOrEmpty(path)) co_return failureAnswer("Missing \"path\" in payload");
  const bool recursive = payload::optBool(p, "recursive").value_or(false);
  std::error_code ec;
  // The error_code form turns a missing or unreadable path into a plain failure answer instead of
  // an exception.
  if (!fs::is_directory(*path, ec)) co_return failureAnswer("Directory not found: " + *path);
  co_return Json{{"success", true},
                 {"entries", listDirectory(*path, recursive ? Recursion::Recursive : Recursion::TopLevel)}};
}

async::Task<Json> deletePath(ActionCall call) {
  auto path = payload::optString(payload::objectOf(call), "path");
  if (payload::missingOrEmpty(path)) co_return failureAnswer("Missing \"path\" in payload");
  // A path with nothing behind it is still a success, told apart by "deleted": false. Only a path
  // outside the support directory is refused, and it leaves the switch for the failure answer
  // below.
  switch (deleteInsideSandbox(appSupportDir(), *path)) {
    case SandboxDeletion::Deleted: co_return Json{{"success", true}, {"deleted", true}};
    case SandboxDeletion::NothingThere: co_return Json{{"success", true}, {"deleted", false}};
    case SandboxDeletion::Outside: break;
  }
  // Both paths are shown normalised, so the text makes clear how a path with ".." in it came to
  // lie outside.
  co_return failureAnswer("Refusing to delete outside app support dir. path=" + normalisedPath(*path).string() +
                          ", sandbox=" + normalisedPath(appSupportDir()).string());
}

async::Task<Json> saveFileToDownloads(FileActionDeps deps, ActionCall call) {
  const Json& p = payload::objectOf(call);
  auto filename = payload::optString(p, "filename");
  auto url = payload::optString(p, "url");
  auto base64 = payload::optString(p, "base64");
  // The file name is needed in every case, and one of the two sources; when both are given, the
  // URL is used and base64 is ignored.
  if (!filename || (!url && !base64)) co_return failureAnswer("Missing filename, and either url or base64");
  std::vector<std::uint8_t> bytes;
  if (url) {
    // The content is fetched or decoded before the dialog opens, so the user is not asked for a
    // place when there is nothing to save.
    HttpResponse response = co_await call.handler->client().request(*url, std::nullopt, bytesRequest());
    if (!response.body || response.body->empty()) co_return failureAnswer("Empty response from URL");
    bytes = std::move(*response.body);
  } else {
    bytes = base64DecodeBytes(*base64);
  }
  // N_ only marks the title for translation and passes the original text on. The file name goes
  // along as the dialog's second argument, and the path actually used is the one that comes back.
  auto chosen = co_await deps.saveDialog.choose(N_("Save PDF"), *filename);
  // No choice and an empty path both count as cancelling, and nothing has been written by then.
  if (!chosen || chosen->empty()) co_return failureAnswer("Cancelled");
  writeFileAtomically(*chosen, bytesToString(bytes));
  co_return Json{{"success", true}, {"path", *chosen}};
}

// Only absent values are refused here; an empty text goes on to the decoder or the store. The
// answer is built after the wait, so it describes a file already written.
async::Task<Json> saveBase64File(FileActionDeps deps, ActionCall call) {
  const Json& p = payload::objectOf(call);
  auto base64 = payload::optString(p, "base64");
  auto path = payload::optString(p, "path");
  if (!base64 || !path) co_return failureAnswer("Missing base64 or path");
  co_await deps.storage.writeDownloadedFile(*path, base64DecodeBytes(*base64));
  co_return savedFileAnswer(deps, *path);
}

// Unlike downloadToPath, this holds the whole body in memory, reports no progress and lets the
// store place the file under the given path.
async::Task<Json> downloadFile(FileActionDeps deps, ActionCall call) {
  const Json& p = payload::objectOf(call);
  auto url = payload::optString(p, "url");
  auto path = payload::optString(p, "path");
  if (!url || !path) co_return failureAnswer("Missing url or path");
  HttpResponse response = co_await call.handler->client().request(*url, std::nullopt, bytesRequest());
  // An empty body ends the action before the store is touched, so a file already saved there is
  // not replaced by nothing.
  if (!response.body || response.body->empty()) co_return failureAnswer("Empty response");
  co_await deps.storage.writeDownloadedFile(*path, std::move(*response.body));
  co_return savedFileAnswer(deps, *path);
}

async::Task<Json> deleteFile(FileActionDeps deps, ActionCall call) {
  auto path = payload::optString(payload::objectOf(call), "path");
  if (!path) co_return failureAnswer("Missing path");
  bool deleted = co_await deps.storage.deleteDownloadedFile(*path);
  // Here "success" is the store's own answer, whereas deletePath reports success and "deleted"
  // separately.
  co_return Json{{"success", deleted}};
}

// The probes take the path as the bare payload text.
std::optional<std::string> probePath(const BridgeMessage& m) {
  // An absent or empty path gives no value, which probe answers quietly with its fallback. A
  // payload of another type throws, so that probe also logs it.
  if (!m.payload) return std::nullopt;
  if (!m.payload->is_string()) throw std::invalid_argument("payload must be the path as a string");
  auto path = m.payload->get<std::string>();
  if (path.empty()) return std::nullopt;
  return path;
}

// Must cope with payloads that probePath refuses, since it labels their log line: the number 12
// gives "12" and no payload gives an empty label.
std::string probeLabel(const BridgeMessage& m) {
  return m.payload && m.payload->is_string() ? m.payload->get<std::string>() : (m.payload ? m.payload->dump() : "");
}

// A probe answers `fallback` rather than fail: without a path, or when the
// check throws (logged under "FsProbe" as "name(path)").
Json probe(const BridgeMessage& m, const char* name, Json fallback,
           const std::function<Json(const std::string& path)>& check) {
  // probePath is called inside the try so that its exception ends in the fallback too. All of this
  // runs without a wait, so the references stay valid throughout.
  try {
    auto path = probePath(m);
    if (!path) return fallback;
    return check(*path);
  } catch (const std::exception& e) {
    kProbeLog.error(std::string(name) + "(" + probeLabel(m) + ")", e);
    return fallback;
  }
}

// Null covers two cases: a path that is not a regular file, which is not logged, and a file that
// cannot be opened or is not text, which is.
async::Task<Json> readSystemFile(ActionCall call) {
  co_return probe(call.message, "readFileAsString", nullptr, [](const std::string& path) -> Json {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return nullptr;
    auto content = readFileContents(path);
    if (!content) throw std::runtime_error("cannot open file");
    // JSON text is exchanged as UTF-8, so other bytes are turned away here, where the probe can
    // still answer null.
    if (!isValidUtf8(*content)) throw std::runtime_error("file is not valid UTF-8");
    return Json(std::move(*content));
  });
}

async::Task<Json> fileExists(ActionCall call) {
  co_return probe(call.message, "fileExists", false, [](const std::string& path) {
    std::error_code ec;
    // Links are followed. A directory answers false, and so does a path that cannot be examined,
    // because the error goes into ec.
    return Json(fs::is_regular_file(path, ec));
  });
}

async::Task<Json> dirExists(ActionCall call) {
  co_return probe(call.message, "directoryExists", false, [](const std::string& path) {
    std::error_code ec;
    return Json(fs::is_directory(path, ec));
  });
}

}  // namespace

// The handlers wrapped by answering have no catch of their own. downloadToPath and the three
// probes turn exceptions into answers themselves and are bound directly.
void registerFileActions(ActionTableBuilder& table, FileActionDeps deps) {
  table.bind(BridgeAction::downloadFile, answering(deps, &downloadFile));
  table.bind(BridgeAction::deleteFile, answering(deps, &deleteFile));
  table.bind(BridgeAction::saveBase64File, answering(deps, &saveBase64File));
  table.bind(BridgeAction::saveFileToDownloads, answering(deps, &saveFileToDownloads));
  table.bind(BridgeAction::fileExists, fileExists);
  table.bind(BridgeAction::dirExists, dirExists);
  table.bind(BridgeAction::readSystemFile, readSystemFile);
  table.bind(BridgeAction::getAppSupportDir, answering(&getAppSupportDir));
  table.bind(BridgeAction::downloadToPath, downloadToPath);
  table.bind(BridgeAction::extractZip, answering(&extractZip));
  table.bind(BridgeAction::listDir, answering(&listDir));
  table.bind(BridgeAction::deletePath, answering(&deletePath));
}

}  // namespace lumbra
