/*
 * Turns the JSON document into a GlobalConfig and validates it on the way. Missing and null keys
 * fall back to defaults, while a value of the wrong type throws through unusable() and rejects the
 * whole document, bundles already read included. GlobalConfig::parse checks the top level and
 * passes each array element to SdkBundle::fromJson, which also settles the id that findSdk
 * compares.
 */
#include "app/store/global_config.h"

#include <stdexcept>

namespace lumbra {

namespace {

[[noreturn]] void unusable(std::string_view what) {
  throw std::runtime_error("Invalid global config: " + std::string(what));
}

// A key that must hold a string or null; absent when missing or null.
std::optional<std::string> optionalString(const Json& object, const char* key, std::string_view where) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) unusable(std::string(where) + "\"" + key + "\" must be a string or null");
  return it->get<std::string>();
}

// Only checks: the list is not kept in GlobalConfig.
void checkStringList(const Json& document, const char* key) {
  auto it = document.find(key);
  if (it == document.end() || it->is_null()) return;
  if (!it->is_array()) unusable(std::string("\"") + key + "\" must be an array of strings");
  for (const auto& element : *it)
    if (!element.is_string()) unusable(std::string("\"") + key + "\" must hold only strings");
}

// A path ending in "/" gives an empty piece, which fromJson treats as no name.
std::string lastPiece(std::string_view path) {
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

std::string_view configStatusName(ConfigStatus status) {
  switch (status) {
    case ConfigStatus::Loading: return "loading";
    case ConfigStatus::Running: return "running";
    case ConfigStatus::Error: return "error";
  }
  return "loading";
}

SdkBundle SdkBundle::fromJson(const Json& element) {
  if (!element.is_object()) unusable("every element of \"all_webapp_sdks\" must be an object");
  // Prefix for the error text, as in: bundle "id" must be a string or null.
  constexpr std::string_view where = "bundle ";
  auto id = optionalString(element, "id", where);
  auto mainFile = optionalString(element, "main_file", where);
  auto localPath = optionalString(element, "local_path", where);
  auto remotePath = optionalString(element, "remote_path", where);
  auto remoteCdnUrl = optionalString(element, "remote_cdn_url", where);
  auto sha256 = optionalString(element, "sha256", where);

  SdkBundle bundle;
  bundle.mainFile = mainFile.value_or("index.html");
  bundle.localPath = localPath.value_or("");
  bundle.remotePath = remotePath.value_or("");
  bundle.remoteCdnUrl = remoteCdnUrl.value_or("");
  bundle.sha256 = std::move(sha256);
  if (auto size = element.find("size"); size != element.end() && !size->is_null()) {
    if (!size->is_number()) unusable(std::string(where) + "\"size\" must be a number or null");
    // A parsed 1024 is unsigned and becomes size; -1 or 10.5 is kept as text in malformedSize
    // instead of being rounded or wrapped.
    if (size->is_number_unsigned())
      bundle.size = size->get<std::uint64_t>();
    else
      bundle.malformedSize = size->dump();
  }
  // A given id wins, even an empty one. Next comes the last piece of localPath, then main_file as
  // the document gave it, without the "index.html" default, so the id can end up empty.
  if (id) {
    bundle.id = *id;
  } else if (auto piece = lastPiece(bundle.localPath); !piece.empty()) {
    bundle.id = piece;
  } else {
    bundle.id = mainFile.value_or("");
  }
  return bundle;
}

std::string SdkBundle::dirName() const { return lastPiece(localPath); }

GlobalConfig GlobalConfig::parse(const Json& document) {
  if (!document.is_object()) unusable("the document must be an object");
  // Called for its type check alone; the value is dropped.
  optionalString(document, "id", "");
  checkStringList(document, "base_api_urls");
  checkStringList(document, "base_cdn_urls");

  GlobalConfig config;
  auto sdks = document.find("all_webapp_sdks");
  // A document without the list is valid and yields no bundles.
  if (sdks == document.end() || sdks->is_null()) return config;
  if (!sdks->is_array()) unusable("\"all_webapp_sdks\" must be an array");
  config.sdks.reserve(sdks->size());
  for (const auto& element : *sdks) config.sdks.push_back(SdkBundle::fromJson(element));
  return config;
}

// Duplicate ids are not rejected by parse, so document order decides which bundle is found. The
// result is a copy.
std::optional<SdkBundle> GlobalConfig::findSdk(std::string_view id) const {
  for (const auto& bundle : sdks)
    if (bundle.id == id) return bundle;
  return std::nullopt;
}

}  // namespace lumbra
