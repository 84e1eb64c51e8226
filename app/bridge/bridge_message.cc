#include "app/bridge/bridge_message.h"

namespace lumbra {

namespace {

std::optional<std::string> optionalString(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw BridgeParseError(std::string("\"") + key + "\" must be a string");
  return it->get<std::string>();
}

std::optional<Json> takeValue(Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return std::move(*it);
}

}  // namespace

BridgeMessage BridgeMessage::parse(Json object) {
  if (!object.is_object()) throw BridgeParseError("bridge message must be an object");
  BridgeMessage m;
  m.action = optionalString(object, "action").value_or("");
  m.ns = optionalString(object, "namespace");
  m.projectId = optionalString(object, "projectId");
  m.key = optionalString(object, "key");
  m.payload = takeValue(object, "payload");
  m.requestId = optionalString(object, "requestId");
  m.path = optionalString(object, "path");
  m.etag = optionalString(object, "etag");
  m.reason = optionalString(object, "reason");
  m.error = optionalString(object, "error");
  m.url = optionalString(object, "url");
  m.method = optionalString(object, "method");
  if (auto headers = takeValue(object, "headers")) {
    if (!headers->is_object()) throw BridgeParseError("\"headers\" must be an object");
    std::map<std::string, std::string> converted;
    for (auto& [name, value] : headers->items()) {
      if (!value.is_string()) throw BridgeParseError("header \"" + name + "\" must be a string");
      converted[name] = value.get<std::string>();
    }
    m.headers = std::move(converted);
  }
  m.body = takeValue(object, "body");
  return m;
}

Json BridgeMessage::toJson() const {
  Json out = Json::object();
  out["action"] = action;
  auto put = [&out](const char* name, const auto& value) {
    if (value) out[name] = *value;
  };
  put("namespace", ns);
  put("projectId", projectId);
  put("key", key);
  put("payload", payload);
  put("requestId", requestId);
  put("path", path);
  put("etag", etag);
  put("reason", reason);
  put("error", error);
  put("url", url);
  put("method", method);
  if (headers) {
    Json h = Json::object();
    for (auto& [name, value] : *headers) h[name] = value;
    out["headers"] = std::move(h);
  }
  put("body", body);
  return out;
}

}  // namespace lumbra
