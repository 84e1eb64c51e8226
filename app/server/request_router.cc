#include "app/server/request_router.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/platform/crypto/stream_sessions.h"
#include "app/server/byte_range.h"
#include "app/server/cors_headers.h"
#include "app/server/file_body_stream.h"
#include "app/server/mime_types.h"
#include "app/server/request_path.h"
#include "app/server/route_headers.h"
#include "app/store/local_storage_service.h"
#include "base/platform_dirs.h"

namespace lumbra {

namespace {

enum class Route { Sdk, Custom, DownloadedFiles, StaticSdkAssets, Projects, Global, DecryptAudio };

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

constexpr std::string_view kTextType = "text/plain; charset=utf-8";

// Fields a route adds to the answers that carry its content (files,
// decrypted audio); those on every answer of a route are routeHeaders().
void addContentHeaders(Route route, std::vector<HttpHeader>& headers) {
  if (route == Route::Sdk) headers.push_back({"cache-control", "public, max-age=86400"});
}

std::vector<HttpHeader> routeHeaderFields(std::string_view path) {
  std::vector<HttpHeader> fields;
  for (const HeaderField& field : routeHeaders(path))
    fields.push_back({std::string(field.name), std::string(field.value)});
  return fields;
}

std::vector<HttpHeader> withCors(std::vector<HttpHeader> headers = {}) {
  const auto& cors = corsHeaders();
  headers.insert(headers.end(), cors.begin(), cors.end());
  return headers;
}

// Status, the CORS set and nothing else.
HttpAnswer answerEmpty(int status) { return HttpAnswer{status, withCors(), {}}; }

HttpAnswer answerText(int status, std::string_view text) {
  return HttpAnswer{status, withCors({{"content-type", std::string(kTextType)}}), std::string(text)};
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
// directory. Anything else on the disk stays private.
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
    case Route::DownloadedFiles:
    case Route::DecryptAudio: return resolveDownloaded(storage, rest);
    case Route::Custom: return resolveCustom(storage, rest);
  }
  return std::nullopt;
}

// Status, length and range fields for a range decision: the answer's frame,
// still without its body. `bodyLength` is set to what the body must carry.
HttpAnswer rangeAnswer(const ByteRange& range, std::uint64_t length, std::vector<HttpHeader> headers,
                       std::uint64_t& bodyLength) {
  HttpAnswer response;
  switch (range.outcome) {
    case RangeOutcome::Unsatisfiable:
      headers.push_back({"content-range", contentRangeValue(range, length)});
      response.status = 416;
      bodyLength = 0;
      response.headers = std::move(headers);
      return response;
    case RangeOutcome::Partial:
      headers.push_back({"content-range", contentRangeValue(range, length)});
      response.status = 206;
      break;
    case RangeOutcome::Whole: response.status = 200; break;
  }
  bodyLength = range.size(length);
  // An answer to HEAD has no body to take the length from.
  headers.push_back({"content-length", std::to_string(bodyLength)});
  response.headers = std::move(headers);
  return response;
}

Method methodOf(const HttpRequest& request) { return request.method() == "HEAD" ? Method::Head : Method::Get; }

HttpAnswer serveFile(const LocalStorageService& storage, const std::filesystem::path& unserved,
                     const HttpRequest& request, const PrefixRoute& route, std::string_view encodedRest) {
  const std::string rest = percentDecode(encodedRest);
  const auto resolved = resolve(storage, route.route, rest);
  auto file = resolved ? openRegularFile(*resolved, unserved) : std::nullopt;
  if (!file) return answerText(404, route.missingText);

  std::vector<HttpHeader> headers{{"content-type", std::string(mimeTypeForPath(resolved->path.string()))}};
  headers = withCors(std::move(headers));
  addContentHeaders(route.route, headers);
  headers.push_back({"accept-ranges", "bytes"});

  const ByteRange range = plainFileRange(request.header("range"), file->length);
  std::uint64_t bodyLength = 0;
  HttpAnswer response = rangeAnswer(range, file->length, std::move(headers), bodyLength);
  if (bodyLength == 0 || methodOf(request) == Method::Head) return response;
  response.body =
      std::make_unique<FileBodyStream>(std::move(file->fd), BodySpan{range.first, bodyLength, 0}, nullptr, nullptr);
  return response;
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

// Last, so that no answer of the route (an error text included) goes out
// without them.
HttpAnswer RequestRouter::handle(const HttpRequest& request) {
  HttpAnswer answer = dispatch(request);
  for (HttpHeader& field : routeHeaderFields(request.path())) answer.headers.push_back(std::move(field));
  return answer;
}

std::vector<HttpHeader> RequestRouter::failureHeaders(const HttpRequest& request) const {
  return routeHeaderFields(request.path());
}

HttpAnswer RequestRouter::dispatch(const HttpRequest& request) const {
  const std::string_view method = request.method();
  if (method == "OPTIONS") return answerEmpty(204);
  if (method != "GET" && method != "HEAD") return answerEmpty(405);

  const std::string_view path = request.path();
  for (const auto& route : kPrefixRoutes)
    if (path.substr(0, route.prefix.size()) == route.prefix)
      return serveFile(m_sources.storage, m_unservedFile, request, route, path.substr(route.prefix.size()));
  if (path == "/decrypt-audio") return serveDecryptAudio(request);
  if (path == "/health") return answerText(200, "OK");
  return answerText(404, "Not Found");
}

void RequestRouter::failed(const HttpRequest& request, std::chrono::milliseconds elapsed,
                           std::string_view error) noexcept {
  try {
    m_log.error("Error handling " + std::string(request.path()) + " (" + std::to_string(elapsed.count()) + "ms)",
                error);
  } catch (...) {
    // Only the line is lost; the client has its 500.
  }
}

// Everything that can fail is done here, before the status line goes out:
// the checks, the file, the decryptor and (by the server) the first piece.
// A failure after that can only cut the connection, and is logged as the
// stream ending early.
HttpAnswer RequestRouter::serveDecryptAudio(const HttpRequest& request) const {
  const std::string sid = queryField(request.query(), "sid");
  const std::string p = queryField(request.query(), "p");
  if (sid.empty() || p.empty()) return answerText(400, "Missing sid or p");
  const StreamSessions& sessions = m_sources.streams;
  if (!sessions.hasSession(sid)) return answerText(403, "No decryption session");
  const auto resolved = resolveDownloaded(m_sources.storage, p);
  auto file = resolved ? openRegularFile(*resolved, m_unservedFile) : std::nullopt;
  if (!file) return answerText(404, "Encrypted file not found");

  const std::uint64_t length = file->length;  // CTR keeps the plaintext length
  std::vector<HttpHeader> headers{
      {"content-type", std::string(sniffDecryptedType(sessions, file->fd.get(), length, sid))}};
  headers = withCors(std::move(headers));
  addContentHeaders(Route::DecryptAudio, headers);
  headers.push_back({"accept-ranges", "bytes"});

  const ByteRange range = decryptAudioRange(request.header("range"), length);
  std::uint64_t bodyLength = 0;
  HttpAnswer response = rangeAnswer(range, length, std::move(headers), bodyLength);
  if (bodyLength == 0 || methodOf(request) == Method::Head) return response;

  // CTR decrypts from a block boundary; the bytes before the range's start
  // are decrypted and dropped. A key of the wrong size throws here (a 500).
  const std::uint64_t blockStart = range.first - range.first % 16;
  auto decryptor = sessions.seekableDecryptor(sid, blockStart);
  // The session went away since the check above: nothing has been promised
  // yet, so the answer is the one for a missing session.
  if (!decryptor) return answerText(403, "No decryption session");
  const ServerLog& log = m_log;
  response.body = std::make_unique<FileBodyStream>(
      std::move(file->fd), BodySpan{blockStart, range.last - blockStart + 1, range.first - blockStart},
      std::move(decryptor),
      [log](std::string_view reason) { log.info("decrypt-audio stream ended early: " + std::string(reason)); });
  return response;
}

}  // namespace lumbra
