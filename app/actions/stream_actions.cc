// The web application's encrypted media sessions: INIT_STREAM,
// DECRYPT_SEGMENT, FETCH_DECRYPTED_SEGMENT and DISPOSE_STREAM.
#include "app/actions/stream_actions.h"

#include <glib.h>

#include <chrono>

#include "app/bridge/action_answers.h"
#include "app/bridge/bridge_handler.h"
#include "app/bridge/payload.h"
#include "app/platform/crypto/stream_sessions.h"
#include "app/platform/net/app_dio.h"
#include "app/store/local_storage_service.h"
#include "base/base64.h"
#include "base/file_read.h"
#include "base/hex.h"
#include "base/path_pieces.h"
#include "toolkit/async/clock.h"
#include "toolkit/gobject/uri_ptr.h"

namespace lumbra {

namespace {

// Built key by key: a braced list would copy the megabytes of Base64 text.
Json segmentAnswer(const Bytes& plain) {
  Json answer = Json::object();
  answer["success"] = true;
  answer["data"] = base64Encode(plain);
  return answer;
}

async::Task<Json> initStream(StreamActionDeps deps, ActionCall call) {
  const Json& p = payload::objectOf(call);
  auto assetId = payload::optString(p, "assetId");
  auto keyHex = payload::optString(p, "keyHex");
  auto ivHex = payload::optString(p, "ivHex");
  if (!assetId || !keyHex || !ivHex) co_return failureAnswer("Missing assetId, keyHex, or ivHex");
  Bytes key = hexDecode(*keyHex);
  Bytes iv = hexDecode(*ivHex);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(async::clock().wallNow().time_since_epoch());
  std::string streamId = *assetId + "_" + std::to_string(ms.count());
  deps.sessions.putSession(streamId, std::move(key), std::move(iv));
  co_return Json{{"success", true}, {"streamId", streamId}, {"keyHex", *keyHex}, {"ivHex", *ivHex}};
}

async::Task<Json> decryptSegment(StreamActionDeps deps, ActionCall call) {
  const Json& p = payload::objectOf(call);
  auto streamId = payload::optString(p, "streamId");
  const std::string* data = payload::stringRef(p, "encryptedData");
  if (!streamId || !data) co_return failureAnswer("Missing streamId or encryptedData");
  auto& sessions = deps.sessions;
  if (!sessions.hasSession(*streamId)) co_return failureAnswer("Stream session not found: " + *streamId);
  std::optional<std::string> segmentName;
  if (auto it = p.find("segmentIndex"); it != p.end() && it->is_number_integer()) {
    auto index = it->get<std::int64_t>();
    if (index >= 0) segmentName = "___" + std::to_string(index) + ".ts";
  }
  Bytes plain = sessions.decryptSegment(*streamId, segmentName, base64DecodeBytes(*data));
  co_return segmentAnswer(plain);
}

bool isLocalUrl(const std::string& url) {
  for (const char* prefix : {"http://localhost", "https://localhost", "http://127.0.0.1", "https://127.0.0.1"})
    if (url.rfind(prefix, 0) == 0) return true;
  return false;
}

// The decoded path segments of a URL, empty ones dropped.
std::vector<std::string> pathSegments(const std::string& url) {
  std::vector<std::string> segments;
  gobject::UriPtr uri(g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED_PATH, nullptr));
  if (!uri) return segments;
  for (std::string_view piece : splitAtSlashes(g_uri_get_path(uri.get()), EmptyPieces::Drop)) {
    const std::string raw(piece);
    gchar* decoded = g_uri_unescape_string(raw.c_str(), nullptr);
    segments.push_back(decoded ? decoded : raw);
    g_free(decoded);
  }
  return segments;
}

std::string join(const std::vector<std::string>& pieces, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < pieces.size(); ++i) {
    if (i > from) out += '/';
    out += pieces[i];
  }
  return out;
}

// A local URL that names a file the shell can read directly; absent when
// the URL is to be fetched over HTTP.
std::optional<std::optional<fs::path>> localFileFor(const LocalStorageService& storage, const std::string& url) {
  auto segments = pathSegments(url);
  if (segments.empty()) return std::nullopt;
  if (segments[0] == "downloaded-files") return storage.filePath(StorageArea::DownloadedFiles, join(segments, 1));
  if (segments[0] == "__custom") {
    std::string rest = join(segments, 1);
    return std::optional<fs::path>(fs::path("/") / rest);
  }
  return std::nullopt;
}

Bytes readSegmentFile(const fs::path& path) {
  auto content = readFileContents(path);
  if (!content) throw std::runtime_error("Cannot read " + path.string());
  return Bytes(content->begin(), content->end());
}

async::Task<Json> fetchDecryptedSegment(StreamActionDeps deps, ActionCall call) {
  const Json& p = payload::objectOf(call);
  auto streamId = payload::optString(p, "streamId");
  auto url = payload::optString(p, "url");
  if (!streamId || !url) co_return failureAnswer("Missing streamId or url");
  if (!deps.sessions.hasSession(*streamId)) co_return failureAnswer("Stream session not found: " + *streamId);

  Bytes encrypted;
  bool local = isLocalUrl(*url);
  auto localFile = local ? localFileFor(deps.storage, *url) : std::nullopt;
  if (localFile) {
    const auto& path = *localFile;
    std::error_code ec;
    if (!path || !fs::is_regular_file(*path, ec)) co_return failureAnswer("Local file not found: " + *url);
    encrypted = readSegmentFile(*path);
  } else {
    HttpRequestOptions options;
    options.validateStatus = acceptBelow400;
    HttpResponse response = co_await call.handler->client().request(*url, std::nullopt, options);
    if (response.body) encrypted = std::move(*response.body);
    if (!local && encrypted.empty()) co_return failureAnswer("Empty response from CDN");
  }
  // Looked up again: the session may have been disposed while the bytes were on their way.
  Bytes plain = deps.sessions.decryptSegment(*streamId, *url, encrypted);
  co_return segmentAnswer(plain);
}

async::Task<Json> disposeStream(StreamActionDeps deps, ActionCall call) {
  auto streamId = payload::optString(payload::objectOf(call), "streamId");
  if (!streamId) co_return failureAnswer("Missing streamId");
  deps.sessions.removeSession(*streamId);
  co_return Json{{"success", true}};
}

}  // namespace

void registerStreamActions(ActionTableBuilder& table, StreamActionDeps deps) {
  table.bind(BridgeAction::initStream, answering(deps, &initStream));
  table.bind(BridgeAction::disposeStream, answering(deps, &disposeStream));
  table.bind(BridgeAction::fetchDecryptedSegment, answering(deps, &fetchDecryptedSegment));
  table.bind(BridgeAction::decryptSegment, answering(deps, &decryptSegment));
}

}  // namespace lumbra
