// A stand-in for the learning platform's servers, on 127.0.0.1 over HTTPS
// with the identity it is given (the shell trusts its own local server's
// certificate for the loopback names, so that is the one): it publishes the global configuration
// document (with entity tags and 304 answers to If-None-Match) and web bundle
// archives (entity tags on HEAD and GET).
//
// It runs on a thread of its own with its own GMainContext, so a test can
// drive the shell's loop and the server at the same time. Documents and
// bundles can be changed at any moment; every request is recorded for
// assertions; the server can be taken "offline".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumbra {
class LocalIdentity;
}

namespace lumbra::demo {

// The configuration document's path on every mirror.
inline constexpr std::string_view kConfigDocPath = "/pub-json-data/__velmora-global-docs/global-app-config-doc";
// Bundles are served at kBundlePrefix + name, and so are their signatures
// (a bundle named "x.zip.minisig" is served as text).
inline constexpr std::string_view kBundlePrefix = "/bundles/";

using Headers = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string query;  // as sent (still percent-encoded), empty when none
  Headers headers;

  // First value of a header, case-insensitive name.
  std::optional<std::string> header(std::string_view name) const;
  bool hasHeader(std::string_view name) const { return header(name).has_value(); }
};

// A fixed answer for one path, whatever the method.
struct CannedResponse {
  int status = 200;
  std::string body;
  Headers headers;
};

enum class Availability {
  Online,
  Refusing,     // not listening: connections are refused, kept-alive ones are dropped
  Unavailable,  // every request answered 503
};

// A strong entity tag derived from the content, e.g. "\"3f2a9c...\"".
std::string contentTag(std::string_view bytes);

class DemoServer {
 public:
  // Presents `identity`'s certificate; the identity is needed only here.
  explicit DemoServer(const LocalIdentity& identity);
  ~DemoServer();
  DemoServer(const DemoServer&) = delete;
  DemoServer& operator=(const DemoServer&) = delete;

  // Listens on 127.0.0.1:port (0: a free port). Throws std::runtime_error.
  void start(int port = 0);
  void stop();
  int port() const;
  // "https://localhost:<port>"
  std::string baseUrl() const;
  // baseUrl() + kConfigDocPath
  std::string configUrl() const;
  // baseUrl() + kBundlePrefix + name
  std::string bundleUrl(std::string_view name) const;

  // The document answered at kConfigDocPath; without a tag no ETag header is
  // sent and If-None-Match is ignored.
  void setConfigDocument(std::string body, std::optional<std::string> etag);
  // kConfigDocPath then answers 404.
  void clearConfigDocument();

  void setBundle(std::string name, std::vector<std::uint8_t> archive, std::optional<std::string> etag);
  void removeBundle(std::string_view name);

  // Takes precedence over documents and bundles for this path.
  void setResponse(std::string path, CannedResponse response);
  void clearResponses();

  void setAvailability(Availability availability);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requestsTo(std::string_view path) const;
  void clearRequests();

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace lumbra::demo
