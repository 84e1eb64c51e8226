#include "app/store/sdk_manager.h"

#include <ctime>
#include <system_error>

#include "app/platform/crypto/bundle_check.h"
#include "app/store/bundle_archive.h"
#include "app/store/local_storage_service.h"
#include "base/ascii.h"
#include "base/disk_full.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/completer.h"
#include "toolkit/async/worker.h"
#include "toolkit/log/logger.h"

namespace lumbra {

namespace fs = std::filesystem;

namespace {

const Logger& log() {
  static const Logger logger("SdkManager");
  return logger;
}

std::string tagRecordPath(const SdkBundle& bundle) { return "sdk-etag-" + bundle.id; }

// Local time as ISO 8601 without zone: 2024-05-01T10:20:30.123, with three
// more digits when the microseconds are not zero.
std::string localIsoTime() {
  using namespace std::chrono;
  auto now = async::clock().wallNow();
  auto micros = duration_cast<microseconds>(now.time_since_epoch()).count();
  auto secs = static_cast<std::time_t>(micros / 1'000'000);
  auto fraction = micros % 1'000'000;
  if (fraction < 0) {
    fraction += 1'000'000;
    --secs;
  }
  std::tm local{};
  localtime_r(&secs, &local);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(fraction / 1000));
  std::string text = buf;
  if (fraction % 1000 != 0) {
    std::snprintf(buf, sizeof buf, "%03d", static_cast<int>(fraction % 1000));
    text += buf;
  }
  return text;
}

// Published beside each archive: its minisign signature.
constexpr const char* kSignatureSuffix = ".minisig";

// A signed comment still comes from the network (tabs are minisign's
// separators); 200 characters say enough of it.
std::string printable(std::string_view text) { return printableAscii(text, 200); }

bool fileExists(const std::optional<fs::path>& path) {
  std::error_code ec;
  return path && fs::is_regular_file(*path, ec);
}

}  // namespace

SdkManager::SdkManager(LocalStorageService& storage, std::string_view publisherKey)
    : m_storage(storage), m_client(std::chrono::seconds(30), std::chrono::seconds(120)) {
  if (!publisherKey.empty()) m_publisherKey = minisign::parsePublicKey(publisherKey);
}

std::optional<fs::path> SdkManager::bundleDir(const SdkBundle& bundle) const {
  auto name = bundle.dirName();
  if (name.empty()) return std::nullopt;
  return m_storage.filePath(StorageArea::StaticSdkAssets, name);
}

std::optional<fs::path> SdkManager::mainFile(const SdkBundle& bundle) const {
  auto name = bundle.dirName();
  if (name.empty()) return std::nullopt;
  return m_storage.filePath(StorageArea::StaticSdkAssets, name + "/" + bundle.mainFile);
}

async::Task<bool> SdkManager::ensure(SdkBundle bundle) {
  std::optional<fs::path> main;
  bool diskFull = false;
  try {
    auto dir = bundleDir(bundle);
    if (!dir) throw std::runtime_error("local path \"" + bundle.localPath + "\" names no bundle directory");
    main = mainFile(bundle);
    if (!main) throw std::runtime_error("main file \"" + bundle.mainFile + "\" names no file in the bundle");
    bool mainExists = fileExists(main);

    auto remote = co_await serverTag(bundle);
    auto recordedTag = co_await localTag(bundle);
    const auto& remoteTag = remote.tag;
    // A failing HEAD never forces a download while a copy is on disk; a
    // server that answers without entity tags gives no way to tell a copy
    // is current, so its bundle is fetched again.
    bool current = !remote.answered || (remoteTag && remoteTag == recordedTag);
    if (current && mainExists) co_return true;

    auto bytes = co_await download(bundle);
    if (!bytes) co_return mainExists;
    // A refused archive is treated like a failed download: the copy on disk
    // and its tag stay as they are.
    if (!co_await verify(bundle, *bytes)) co_return mainExists;
    co_await extract(*dir, std::move(*bytes));
    if (remoteTag) {
      // Built outside the co_await: GCC 12 cannot keep the literals of an
      // initializer list alive across a suspension.
      Json record{{"etag", *remoteTag}, {"updatedAt", localIsoTime()}};
      co_await m_storage.writeJson(StorageArea::Global, tagRecordPath(bundle), std::move(record));
    }
    // An archive without the main file leaves nothing the shell could start.
    co_return fileExists(main);
  } catch (const std::exception& e) {
    log().error(bundle.id, e);
    diskFull = isDiskFull(e);
  }
  const bool available = fileExists(main);
  m_lastFailureDiskFull = !available && diskFull;
  co_return available;
}

async::Task<void> SdkManager::ensureAll(std::vector<SdkBundle> bundles) {
  for (auto& bundle : bundles) co_await ensure(std::move(bundle));
}

async::Task<SdkManager::ServerTag> SdkManager::serverTag(const SdkBundle& bundle) {
  try {
    HttpRequestOptions options;
    options.method = "HEAD";
    options.validateStatus = acceptBelow400;
    auto response = co_await m_client.request(bundle.bundleUrl(), std::nullopt, std::move(options));
    co_return ServerTag{true, response.header("etag")};
  } catch (const std::exception& e) {
    log().warn("ETag check failed for " + bundle.id + ": " + e.what());
  }
  co_return ServerTag{};
}

async::Task<std::optional<std::string>> SdkManager::localTag(const SdkBundle& bundle) {
  auto record = co_await m_storage.readJson(StorageArea::Global, tagRecordPath(bundle));
  if (!record || !record->is_object()) co_return std::nullopt;
  auto it = record->find("etag");
  if (it == record->end() || !it->is_string()) co_return std::nullopt;
  co_return it->get<std::string>();
}

async::Task<std::optional<std::vector<std::uint8_t>>> SdkManager::download(const SdkBundle& bundle) {
  try {
    HttpRequestOptions options;
    options.method = "GET";
    auto response = co_await m_client.request(bundle.bundleUrl(), std::nullopt, std::move(options));
    if (response.status == 200 && response.body) co_return std::move(*response.body);
  } catch (const std::exception& e) {
    log().error("Download failed for " + bundle.id, e);
  }
  co_return std::nullopt;
}

async::Task<minisign::ParsedSignature> SdkManager::signature(const SdkBundle& bundle) {
  const std::string name = bundle.remotePath + kSignatureSuffix;
  std::string failure;
  try {
    HttpRequestOptions options;
    options.method = "GET";
    options.validateStatus = [](int status) { return status == 200; };
    options.maxBodyBytes = minisign::kMaxSignatureFileBytes;
    auto response = co_await m_client.request(bundle.bundleUrl() + kSignatureSuffix, std::nullopt, std::move(options));
    co_return minisign::parseSignature(response.text());
  } catch (const std::exception& e) {
    failure = e.what();
  }
  co_return minisign::ParsedSignature{std::nullopt, {minisign::Status::MissingSignature, name + ": " + failure}};
}

async::Task<bool> SdkManager::verify(const SdkBundle& bundle, std::vector<std::uint8_t>& bytes) {
  BundleExpectation expectation{bundle.sha256, bundle.size, bundle.malformedSize};
  const bool described = expectation.sha256 || expectation.size || expectation.malformedSize;
  if (!m_publisherKey && !described) co_return true;

  auto refuse = [&](const std::string& why) {
    log().error("Verification failed for " + bundle.id + ", nothing installed", why);
    return false;
  };
  std::optional<minisign::Signature> signature;
  if (m_publisherKey) {
    if (!m_publisherKey->key) co_return refuse(m_publisherKey->verdict.message());
    auto parsed = co_await this->signature(bundle);
    if (!parsed.signature) co_return refuse(parsed.verdict.message());
    signature = std::move(parsed.signature);
  }

  // Hashing a whole web application takes a moment: off the loop, with the
  // bytes handed to the job and back.
  struct Checked {
    BundleCheckResult result;
    std::vector<std::uint8_t> bytes;
  };
  std::optional<minisign::PublicKey> key;
  if (signature) key = m_publisherKey->key;
  auto job = [archive = std::move(bytes), expectation, key, signature]() mutable {
    std::optional<minisign::Verifier> verifier;
    if (key && signature) {
      verifier.emplace(*key, *signature);
      verifier->expectBytes(archive.size());
    }
    auto result = BundleCheck::checkBytes(archive, expectation, std::move(verifier));
    return Checked{std::move(result), std::move(archive)};
  };
  Checked checked = co_await async::runInBackground(std::move(job));
  bytes = std::move(checked.bytes);
  if (!checked.result.ok()) co_return refuse(checked.result.message());

  std::string what;
  if (signature)
    what = "signed by key " + minisign::keyIdText(signature->keyId) + ", trusted comment \"" +
           printable(signature->trustedComment) + "\"";
  if (described) {
    if (!what.empty()) what += "; ";
    what += bundle.size && bundle.sha256 ? "size and sha256" : bundle.size ? "size" : "sha256";
    what += " as configured";
  }
  log().info("Verified " + bundle.id + ": " + what);
  co_return true;
}

async::Task<void> SdkManager::extract(fs::path dir, std::vector<std::uint8_t> bytes) {
  // One installation per bundle directory at a time: each removes the
  // leftovers of interrupted ones first, which must never be a running one's.
  auto& queue = m_installs[dir];
  if (queue.busy) {
    async::Completer<void> turn;
    queue.waiting.push_back(turn);
    co_await turn.wait();
  }
  queue.busy = true;

  // A named job: GCC 12 destroys a capturing lambda that is a temporary of a
  // co_await expression twice.
  auto job = [bytes = std::move(bytes), dir] {
    return installBundleArchive(bytes.data(), bytes.size(), dir, StaleCleanup::Remove);
  };
  std::exception_ptr failure;
  ZipExtraction result;
  try {
    result = co_await async::runInBackground(std::move(job));
  } catch (...) {
    failure = std::current_exception();
  }

  if (queue.waiting.empty()) {
    m_installs.erase(dir);
  } else {
    auto next = queue.waiting.front();
    queue.waiting.pop_front();
    next.resolve();
  }
  if (failure) std::rethrow_exception(failure);
  for (const auto& name : result.skippedEntries) log().warn("Skipped entry outside the bundle: " + name);
}

}  // namespace lumbra
