#include "app/server/request_router.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/platform/crypto/stream_sessions.h"
#include "app/server/byte_range.h"
#include "app/server/file_body_stream.h"
#include "app/server/mime_types.h"
#include "app/server/request_path.h"
#include "app/server/route_headers.h"
#include "app/store/local_storage_service.h"
#include "base/platform_dirs.h"

namespace lumbra {

namespace {

enum class Route { Sdk, Custom, DownloadedFiles, StaticSdkAssets, Projects, Global };

struct PrefixRoute {
  std::string_view prefix;
  Route route;
  std::string_view missingText;
};

// Tried in this order against the path as received (still percent-encoded).
constexpr std::array kPrefixRoutes{
    PrefixRoute{"/sdk/", Route::Sdk, "SDK Asset Not Found"},
    PrefixRoute{"/__custom/", Route::Custom, "File Not Found"},
    PrefixRoute{"/downloaded-files/", Route::DownloadedFiles, "File Not Found"},
    PrefixRoute{"/static-sdk-assets/", Route::StaticSdkAssets, "File Not Found"},
    PrefixRoute{"/projects/", Route::Projects, "File Not Found"},
    PrefixRoute{"/__global/", Route::Global, "File Not Found"},
};

enum class Method { Get, Head };

void setCors(SoupMessageHeaders* headers) {
  soup_message_headers_replace(headers, "access-control-allow-origin", "*");
  soup_message_headers_replace(headers, "access-control-allow-headers", "Range");
  soup_message_headers_replace(headers, "access-control-allow-methods", "GET, HEAD, OPTIONS");
  soup_message_headers_replace(headers, "access-control-expose-headers",
                               "Accept-Ranges, Content-Length, Content-Range");
}

// Status, the CORS set and nothing else.
void answerEmpty(SoupServerMessage* msg, guint status) {
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  setCors(headers);
  soup_message_headers_set_content_length(headers, 0);
  soup_server_message_set_status(msg, status, nullptr);
}

void answerText(SoupServerMessage* msg, guint status, std::string_view text) {
  setCors(soup_server_message_get_response_headers(msg));
  soup_server_message_set_response(msg, "text/plain; charset=utf-8", SOUP_MEMORY_COPY, text.data(), text.size());
  // Otherwise libsoup would apply a Range header to these texts on its own.
  soup_message_body_set_accumulate(soup_server_message_get_response_body(msg), FALSE);
  soup_server_message_set_status(msg, status, nullptr);
}

// Starts over: whatever a failed handler had set is dropped.
void answerInternalError(SoupServerMessage* msg) {
  soup_message_headers_clear(soup_server_message_get_response_headers(msg));
  soup_message_body_truncate(soup_server_message_get_response_body(msg));
  answerText(msg, SOUP_STATUS_INTERNAL_SERVER_ERROR, "Internal Server Error");
}

struct OpenFile {
  UniqueFd fd;
  std::uint64_t length = 0;
};

// Where a route's rest leads, and the directories it must stay inside.
struct Resolved {
  std::filesystem::path path;
  std::vector<std::filesystem::path> dirs;
};

// The same file as `unserved`, by device and inode, so that no other name or
// link to it gets past.
bool isUnserved(const struct stat& st, const std::filesystem::path& unserved) {
  if (unserved.empty()) return false;
  struct stat other {};
  return ::stat(unserved.c_str(), &other) == 0 && other.st_dev == st.st_dev && other.st_ino == st.st_ino;
}

// Only regular files count; a directory, a device or a FIFO at the path is
// "missing", and so is a path that leads outside its directories, and the
// file no route serves. O_NONBLOCK keeps a FIFO from stalling the server thread.
std::optional<OpenFile> openRegularFile(const Resolved& resolved, const std::filesystem::path& unserved) {
  UniqueFd fd(openInsideDirectories(resolved.path, resolved.dirs, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == ENAMETOOLONG || errno == EXDEV)
      return std::nullopt;
    throw std::runtime_error("Cannot open " + resolved.path.string() + ": " + std::strerror(errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0)
    throw std::runtime_error("Cannot stat " + resolved.path.string() + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode) || isUnserved(st, unserved)) return std::nullopt;
  return OpenFile{std::move(fd), static_cast<std::uint64_t>(st.st_size)};
}

std::optional<Resolved> resolveDownloaded(const LocalStorageService& storage, std::string_view rest) {
  if (hasUnsafePiece(rest)) return std::nullopt;
  auto path = storage.resolveDownloadedFile(rest);
  if (!path) return std::nullopt;
  return Resolved{*path, {storage.downloadRootDir(), storage.areaDir(StorageArea::DownloadedFiles)}};
}

// Absolute paths are limited to the places the shell itself writes to or
// hands out: its own data, the download root, Downloads and the temporary
// directory. Anything else on the disk stays private even though any local
// process can reach the server.
std::optional<Resolved> resolveCustom(const LocalStorageService& storage, std::string_view rest) {
  if (hasUnsafePiece(rest)) return std::nullopt;
  Resolved resolved{joinFromRoot(rest), {storage.root(), downloadsDir(), tempDir()}};
  if (auto downloadRoot = storage.downloadRoot()) resolved.dirs.push_back(*downloadRoot);
  // The same places under their real names, should any be a symbolic link.
  const std::size_t given = resolved.dirs.size();
  for (std::size_t i = 0; i < given; ++i) {
    std::error_code ec;
    auto real = std::filesystem::canonical(resolved.dirs[i], ec);
    if (!ec && real != resolved.dirs[i]) resolved.dirs.push_back(std::move(real));
  }
  return resolved;
}

std::optional<Resolved> resolveInArea(const LocalStorageService& storage, StorageArea area, std::string_view rest) {
  if (hasUnsafePiece(rest)) return std::nullopt;
  auto path = storage.filePath(area, rest);
  if (!path) return std::nullopt;
  return Resolved{*path, {storage.areaDir(area)}};
}

std::optional<Resolved> resolve(const LocalStorageService& storage, Route route, std::string_view rest) {
  switch (route) {
    case Route::Sdk:
    case Route::StaticSdkAssets: return resolveInArea(storage, StorageArea::StaticSdkAssets, rest);
    case Route::Projects: return resolveInArea(storage, StorageArea::Projects, rest);
    case Route::Global: return resolveInArea(storage, StorageArea::Global, rest);
    case Route::DownloadedFiles: return resolveDownloaded(storage, rest);
    case Route::Custom: return resolveCustom(storage, rest);
  }
  return std::nullopt;
}

std::optional<std::string_view> rangeHeader(SoupServerMessage* msg) {
  const char* value = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "range");
  if (!value) return std::nullopt;
  return std::string_view(value);
}

// Status, length and range headers for a range decision; false when there
// is no body to send.
bool applyRange(SoupServerMessage* msg, const ByteRange& range, std::uint64_t length) {
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  switch (range.outcome) {
    case RangeOutcome::Unsatisfiable:
      soup_message_headers_replace(headers, "content-range", contentRangeValue(range, length).c_str());
      soup_message_headers_set_content_length(headers, 0);
      soup_server_message_set_status(msg, SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE, nullptr);
      return false;
    case RangeOutcome::Partial:
      soup_message_headers_replace(headers, "content-range", contentRangeValue(range, length).c_str());
      soup_server_message_set_status(msg, SOUP_STATUS_PARTIAL_CONTENT, nullptr);
      break;
    case RangeOutcome::Whole: soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr); break;
  }
  soup_message_headers_set_content_length(headers, static_cast<goffset>(range.size(length)));
  return range.size(length) > 0;
}

void serveFile(const LocalStorageService& storage, const std::filesystem::path& unserved, SoupServerMessage* msg,
               Method method, const PrefixRoute& route, std::string_view encodedRest,
               std::function<void()>& abortConnection) {
  const std::string rest = percentDecode(encodedRest);
  const auto resolved = resolve(storage, route.route, rest);
  auto file = resolved ? openRegularFile(*resolved, unserved) : std::nullopt;
  if (!file) return answerText(msg, SOUP_STATUS_NOT_FOUND, route.missingText);

  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  soup_message_headers_replace(headers, "content-type", std::string(mimeTypeForPath(resolved->path.string())).c_str());
  setCors(headers);
  if (route.route == Route::Sdk) soup_message_headers_replace(headers, "cache-control", "public, max-age=86400");
  soup_message_headers_replace(headers, "accept-ranges", "bytes");

  const ByteRange range = plainFileRange(rangeHeader(msg), file->length);
  if (!applyRange(msg, range, file->length) || method == Method::Head) return;
  FileBodyStream::attach(msg, std::move(file->fd), BodySpan{range.first, range.size(file->length), 0}, nullptr,
                         BodyCallbacks{nullptr, abortConnection});
}

std::string queryValue(GHashTable* query, const char* name) {
  if (!query) return {};
  const auto* value = static_cast<const char*>(g_hash_table_lookup(query, name));
  return value ? value : "";
}

std::string_view sniffDecryptedType(const StreamSessions& sessions, int fd, std::uint64_t length,
                                    const std::string& sid) {
  constexpr std::string_view kFallback = "audio/mp4";
  if (length < 12) return kFallback;
  try {
    std::uint8_t prefix[16];
    const std::size_t n = length < sizeof prefix ? static_cast<std::size_t>(length) : sizeof prefix;
    readExactly(fd, 0, prefix, n);
    auto decryptor = sessions.seekableDecryptor(sid, 0);
    if (!decryptor) return kFallback;
    decryptor->process(prefix, prefix, n);
    return sniffAudioType(prefix, n);
  } catch (const std::exception&) {
    return kFallback;
  }
}

}  // namespace

void RequestRouter::handle(SoupServerMessage* msg, const char* path, GHashTable* query,
                           std::function<void()> abortConnection) const {
  const auto started = std::chrono::steady_clock::now();
  try {
    dispatch(msg, path, query, abortConnection);
  } catch (const std::exception& e) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    m_log.error("Error handling " + std::string(path) + " (" + std::to_string(ms) + "ms)", e.what());
    answerInternalError(msg);
  }
  // Last, so that no answer of the route (an error text included, after its
  // headers were cleared) goes out without them.
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  for (const HeaderField& field : routeHeaders(path))
    soup_message_headers_replace(headers, std::string(field.name).c_str(), std::string(field.value).c_str());
}

void RequestRouter::dispatch(SoupServerMessage* msg, std::string_view path, GHashTable* query,
                             std::function<void()>& abortConnection) const {
  const char* methodName = soup_server_message_get_method(msg);
  if (std::strcmp(methodName, "OPTIONS") == 0) return answerEmpty(msg, SOUP_STATUS_NO_CONTENT);
  const bool isGet = std::strcmp(methodName, "GET") == 0;
  if (!isGet && std::strcmp(methodName, "HEAD") != 0) return answerEmpty(msg, SOUP_STATUS_METHOD_NOT_ALLOWED);
  const Method method = isGet ? Method::Get : Method::Head;

  for (const auto& route : kPrefixRoutes)
    if (path.substr(0, route.prefix.size()) == route.prefix)
      return serveFile(m_sources.storage, m_unservedFile, msg, method, route, path.substr(route.prefix.size()),
                       abortConnection);
  if (path == "/decrypt-audio") return serveDecryptAudio(msg, query, abortConnection);
  if (path == "/health") return answerText(msg, SOUP_STATUS_OK, "OK");
  answerText(msg, SOUP_STATUS_NOT_FOUND, "Not Found");
}

void RequestRouter::serveDecryptAudio(SoupServerMessage* msg, GHashTable* query,
                                      std::function<void()>& abortConnection) const {
  const std::string sid = queryValue(query, "sid");
  const std::string p = queryValue(query, "p");
  if (sid.empty() || p.empty()) return answerText(msg, SOUP_STATUS_BAD_REQUEST, "Missing sid or p");
  const StreamSessions& sessions = m_sources.streams;
  if (!sessions.hasSession(sid)) return answerText(msg, SOUP_STATUS_FORBIDDEN, "No decryption session");
  const auto resolved = resolveDownloaded(m_sources.storage, p);
  auto file = resolved ? openRegularFile(*resolved, m_unservedFile) : std::nullopt;
  if (!file) return answerText(msg, SOUP_STATUS_NOT_FOUND, "Encrypted file not found");

  const std::uint64_t length = file->length;  // CTR keeps the plaintext length
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  soup_message_headers_replace(headers, "content-type",
                               std::string(sniffDecryptedType(sessions, file->fd.get(), length, sid)).c_str());
  setCors(headers);
  soup_message_headers_replace(headers, "accept-ranges", "bytes");

  const ByteRange range = decryptAudioRange(rangeHeader(msg), length);
  const bool hasBody = applyRange(msg, range, length);
  if (!hasBody || std::strcmp(soup_server_message_get_method(msg), "HEAD") == 0) return;

  // CTR decrypts from a block boundary; the bytes before the range's start
  // are decrypted and dropped.
  const std::uint64_t blockStart = range.first - range.first % 16;
  auto decryptor = sessions.seekableDecryptor(sid, blockStart);
  if (!decryptor) {
    // The session went away between the checks above and here: nothing can
    // be decrypted, so answer as if it had been gone from the start rather
    // than promise a body that never comes.
    soup_message_headers_clear(headers);
    return answerText(msg, SOUP_STATUS_FORBIDDEN, "No decryption session");
  }
  const ServerLog& log = m_log;
  FileBodyStream::attach(
      msg, std::move(file->fd), BodySpan{blockStart, range.last - blockStart + 1, range.first - blockStart},
      std::move(decryptor),
      BodyCallbacks{[log](const std::string& reason) { log.info("decrypt-audio stream ended early: " + reason); },
                    abortConnection});
}

}  // namespace lumbra
