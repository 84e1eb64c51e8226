/*
 * Holds the current configuration, filled first from the stored cache and then from the network.
 * init() runs loadCache() before fetch() because the cached tag goes into the request, and a 304
 * answer means that the configuration loaded from the cache stands. fetch() walks the mirrors
 * until fetchFrom() reports one as settled; a new document is parsed, passed to saveToCache() and
 * then published through m_config. The final status depends on whether a configuration is held, so
 * a failed fetch with a cached copy still ends in Running.
 */
#include "app/store/global_state_service.h"

#include <sys/utsname.h>

#include <fstream>
#include <memory>
#include <stdexcept>

#include "app/store/local_storage_service.h"
#include "base/i18n.h"
#include "base/startup_trace.h"
#include "lumbra/build_settings.h"
#include "toolkit/log/logger.h"

namespace lumbra {

namespace {

const Logger& log() {
  static const Logger logger("App");
  return logger;
}

constexpr std::string_view kPrefix = "GlobalStateService: ";
constexpr const char* kDocRecord = "global-config-doc";
constexpr const char* kEtagRecord = "global-config-etag";
// Shown on the error screen, which looks it up in the user's language.
constexpr const char* kNoConfigText = N_("No config available. Check your internet connection.");

std::string prefixed(std::string_view message) {
  std::string text(kPrefix);
  text += message;
  return text;
}

// The value of KEY=value in /etc/os-release, unquoted.
std::optional<std::string> osReleaseValue(std::string_view key) {
  std::ifstream in("/etc/os-release");
  std::string line;
  while (std::getline(in, line)) {
    // The length test comes first so that line[key.size()] is in range; the "=" test keeps a
    // longer key with the same beginning from matching.
    if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0 || line[key.size()] != '=') continue;
    std::string value = line.substr(key.size() + 1);
    // Quotes go only as a matching pair, and the length test keeps a lone quote from counting as
    // both ends.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return value;
  }
  return std::nullopt;
}

// For example "Debian GNU/Linux 12 (bookworm); Linux 6.1.0-18-amd64".
std::string operatingSystemVersion() {
  std::string kernel;
  struct utsname names {};
  // If uname fails the kernel part stays empty and the distribution name stands alone. With
  // neither, the result is empty and appParams() leaves the parameter out.
  if (uname(&names) == 0) kernel = std::string(names.sysname) + " " + names.release;
  auto distribution = osReleaseValue("PRETTY_NAME");
  if (distribution && !distribution->empty()) return kernel.empty() ? *distribution : *distribution + "; " + kernel;
  return kernel;
}

bool isBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Leading and trailing white space (and a UTF-8 byte order mark) removed.
std::string_view trimmed(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty() && isBlank(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && isBlank(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

std::string orNull(const std::optional<std::string>& value) { return value ? *value : "null"; }

// Turns a read with a result into a Task<void>, so that several can be gathered in one vector. The
// target of `out` must outlive the task.
async::Task<void> readInto(async::Task<std::optional<Json>> read, std::optional<Json>* out) {
  *out = co_await std::move(read);
}

}  // namespace

GlobalStateService::GlobalStateService(LocalStorageService& storage, GlobalStateOptions options)
    : m_storage(storage),
      m_options(std::move(options)),
      m_client(std::chrono::seconds(10), std::chrono::seconds(10), m_options.connections) {
  // Calling an empty std::function throws, so a callback returning nothing stands in and
  // appParams() can call it without a test.
  if (!m_options.projectId) m_options.projectId = [] { return std::optional<std::string>(); };
}

async::Task<void> GlobalStateService::init() {
  // m_config is not cleared, so on a retry the configuration already held stays available while
  // loading.
  m_status.set(ConfigStatus::Loading);
  m_errorText.reset();
  try {
    co_await loadCache();
    startup_trace::mark("configuration: cache loaded");
    co_await fetch();
    // fetch() returns normally even when no mirror gave an answer, so the configuration held is
    // what tells success from failure.
    if (!m_config.get()) {
      m_errorText = kNoConfigText;
      m_status.set(ConfigStatus::Error);
    } else {
      m_status.set(ConfigStatus::Running);
    }
  } catch (const std::exception& e) {
    log().error(prefixed("Init"), e);
    // A configuration from the cache or from an earlier init outweighs the exception, which is
    // then only logged.
    if (!m_config.get()) {
      m_errorText = e.what();
      m_status.set(ConfigStatus::Error);
    } else {
      m_status.set(ConfigStatus::Running);
    }
  }
}

async::Task<void> GlobalStateService::loadCache() {
  auto& store = m_storage;
  std::optional<Json> tagRecord;
  std::optional<Json> document;
  std::vector<async::Task<void>> reads;
  reads.push_back(readInto(store.readJson(StorageArea::Global, kEtagRecord), &tagRecord));
  reads.push_back(readInto(store.readData(kDocRecord), &document));
  // Both reads write into locals of this coroutine, so they must finish before it goes on.
  co_await async::whenAll(std::move(reads));

  // Without a usable tag record the next request is unconditional and brings the full document.
  m_etag.reset();
  if (tagRecord && tagRecord->is_object()) {
    auto it = tagRecord->find("etag");
    if (it != tagRecord->end() && it->is_string()) m_etag = it->get<std::string>();
  }
  // A stored document that parse() rejects throws from here into the handler of init().
  if (document && document->is_object()) m_config.set(GlobalConfig::parse(*document));
}

async::Task<QueryParams> GlobalStateService::appParams() {
  if (!m_appParams) {
    QueryParams params;
    auto add = [&params](const char* key, const std::optional<std::string>& value) {
      // Empty values are left out instead of being sent as "key=".
      if (value && !value->empty()) params.emplace_back(key, *value);
    };
    add("bundleId", std::string(build::kAppId));
    add("appVersion", std::string(build::kAppVersion));
    add("buildNumber", std::string(build::kBuildNumber));
    // A failing callback costs only this parameter. The set is still stored below, so the callback
    // is not asked again.
    try {
      add("projectId", m_options.projectId());
    } catch (const std::exception& e) {
      log().error(prefixed("read project id"), e);
    }
    add("platform", std::string("linux"));
    add("osVersion", operatingSystemVersion());
    m_appParams = std::move(params);
  }
  co_return *m_appParams;
}

std::string GlobalStateService::urlFor(const std::string& mirror, const QueryParams& params) const {
  if (params.empty()) return mirror;
  try {
    return withQueryParams(mirror, params);
  } catch (const std::exception& e) {
    // A mirror whose URL cannot be extended is still asked, without the parameters.
    log().error(prefixed("append app params to " + mirror), e);
    return mirror;
  }
}

async::Task<void> GlobalStateService::fetch() {
  auto params = co_await appParams();
  // Strictly one after the other, since each answer decides whether the next mirror is needed.
  // When none settles the fetch, m_config stays as it was.
  for (const auto& mirror : m_options.mirrorUrls) {
    auto url = urlFor(mirror, params);
    if (co_await fetchFrom(url)) co_return;
  }
}

async::Task<void> GlobalStateService::saveToCache(const Json& document, std::optional<std::string> responseTag) {
  try {
    auto& store = m_storage;
    // The document is written before its tag. If the second write fails, the old tag merely causes
    // another download; a new tag beside the old document would let a 304 keep the old document in
    // use.
    co_await store.save(StorageArea::Global, kDocRecord, document, responseTag);
    if (responseTag) {
      m_etag = *responseTag;
      Json tagRecord{{"etag", *responseTag}};  // outside the co_await, see SdkManager
      co_await store.writeJson(StorageArea::Global, kEtagRecord, std::move(tagRecord));
    }
  } catch (const std::exception& e) {
    // The previous records stay as they were (every write replaces a file
    // whole), so the cache remains a consistent pair or an older one.
    log().error(prefixed("Cache save"), e);
  }
}

async::Task<bool> GlobalStateService::fetchFrom(const std::string& url) {
  try {
    HttpRequestOptions options;
    options.method = "GET";
    if (m_etag) options.headers.emplace_back("If-None-Match", *m_etag);
    // 304 has to be accepted as well, since it is the regular answer to If-None-Match and is
    // handled below as a success.
    options.validateStatus = [](int status) { return status == 200 || status == 304; };
    auto response = co_await m_client.request(url, std::nullopt, std::move(options));
    startup_trace::mark("configuration: answered");
    log().debug(prefixed("GET " + url + " \u2192 " + std::to_string(response.status)));
    // The document behind the tag was loaded by loadCache(), so there is nothing to parse, save or
    // publish.
    if (response.status == 304) co_return true;
    if (!response.body) co_return false;

    auto responseTag = response.header("etag");
    auto text = response.text();
    auto body = trimmed(text);
    // An HTML page answered with status 200, such as a network's login page, starts with "<" and
    // is passed over for the next mirror.
    if (!body.starts_with('{')) {
      log().warn(prefixed("Unusable document from " + url));
      co_return false;
    }
    Json document;
    try {
      document = Json::parse(body);
    } catch (const std::exception& e) {
      log().error(prefixed("JSON parse"), e);
      co_return false;
    }
    if (!document.is_object()) co_return false;

    // Checked before it is cached: a document that cannot be parsed must never
    // become the cache, or every later start would fail on it before asking
    // the network (the server would keep answering 304 to its tag).
    auto config = GlobalConfig::parse(document);

    // A document that answered is used even when it cannot be cached (a full
    // disk): the cache only serves the next start.
    co_await saveToCache(document, responseTag);
    // Reached even after a failed save, because saveToCache() catches its exceptions.
    m_config.set(std::move(config));
    co_return true;
  } catch (const HttpError& e) {
    // The status may be on the error itself or only on the response it carries; with neither,
    // "null" is logged.
    auto status = e.status();
    if (!status && e.response()) status = e.response()->status;
    log().error(prefixed("Failed from " + url + " [" + std::string(failureKindName(e.kind())) +
                         "] status=" + (status ? std::to_string(*status) : "null") +
                         " error=" + orNull(e.underlying()) + " msg=" + e.what()),
                e);
  } catch (const std::exception& e) {
    // A document that GlobalConfig::parse rejects also ends here, so the next mirror gets its
    // turn.
    log().error(prefixed("Error from " + url), e);
  }
  co_return false;
}

}  // namespace lumbra
