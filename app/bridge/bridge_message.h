// One request of the web application's AppBridge handler, parsed from the
// first handler argument. A field present with the wrong JSON type makes
// parsing fail (the page's promise is then rejected).
#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/json.h"

namespace lumbra {

class BridgeParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct BridgeMessage {
  std::string action;             // absent or null becomes ""
  std::optional<std::string> ns;  // "namespace"
  std::optional<std::string> projectId;
  std::optional<std::string> key;
  std::optional<Json> payload;  // absent and JSON null both read as absent
  std::optional<std::string> requestId;
  std::optional<std::string> path;
  std::optional<std::string> etag;
  std::optional<std::string> reason;
  std::optional<std::string> error;
  std::optional<std::string> url;
  std::optional<std::string> method;
  std::optional<std::map<std::string, std::string>> headers;
  std::optional<Json> body;

  // Throws BridgeParseError naming the offending key.
  // Takes the object by value: a caller that moves it in lends its payload
  // and body to the record without copying them.
  static BridgeMessage parse(Json object);
  // The keys above in order; absent fields omitted, "action" always written.
  Json toJson() const;
};

}  // namespace lumbra
