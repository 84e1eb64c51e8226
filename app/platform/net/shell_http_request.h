// SHELL_HTTP_REQUEST: an HTTP request that the web application makes through
// the shell (no cross-origin rules, raw bytes possible). Unlike other bridge
// actions it answers {"status", "payload", "headers"}, or {"status": 0,
// "error"} when the request could not be made; it never throws.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "app/platform/net/app_dio.h"
#include "base/json.h"
#include "toolkit/async/task.h"

namespace lumbra {

// The request as the bridge message carries it: url, method, headers and body
// at the top level of the message, responseType from its payload.
struct ShellHttpRequest {
  std::optional<std::string> url, method;
  std::optional<std::map<std::string, std::string>> headers;
  std::optional<Json> body;
  std::optional<std::string> responseType;  // "bytes" for Base64 of the raw body; else text
};

// Every status counts as an answer (a 404 comes back as status 404). A
// failure is logged under "Bridge" and answered with status 0 and its text.
// `client` must be alive when the task starts; it is not touched afterwards.
async::Task<Json> shellHttpRequest(AppDio& client, ShellHttpRequest request);

}  // namespace lumbra
