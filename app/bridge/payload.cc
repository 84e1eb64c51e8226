#include "app/bridge/payload.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace lumbra::payload {

namespace {
const Json* find(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}
[[noreturn]] void wrongType(const char* key, const char* expected) {
  throw std::invalid_argument(std::string("\"") + key + "\" must be " + expected);
}
}  // namespace

const Json& objectOf(const ActionCall& call) {
  static const Json empty = Json::object();
  const auto& payload = call.message.payload;
  return payload && payload->is_object() ? *payload : empty;
}

std::optional<std::string> stringIfString(const Json& object, const char* key) {
  const Json* v = find(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<std::string> optString(const Json& object, const char* key) {
  const Json* v = find(object, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) wrongType(key, "a string");
  return v->get<std::string>();
}

const std::string* stringRef(const Json& object, const char* key) {
  const Json* v = find(object, key);
  if (!v) return nullptr;
  if (!v->is_string()) wrongType(key, "a string");
  return &v->get_ref<const std::string&>();
}

std::optional<bool> optBool(const Json& object, const char* key) {
  const Json* v = find(object, key);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) wrongType(key, "a boolean");
  return v->get<bool>();
}

std::optional<double> optNumber(const Json& object, const char* key) {
  const Json* v = find(object, key);
  if (!v) return std::nullopt;
  if (!v->is_number()) wrongType(key, "a number");
  return v->get<double>();
}

std::optional<std::int64_t> optInteger(const Json& object, const char* key) {
  const Json* v = find(object, key);
  if (!v) return std::nullopt;
  if (v->is_number_integer()) return v->get<std::int64_t>();
  if (!v->is_number()) wrongType(key, "a number");
  double d = std::trunc(v->get<double>());
  if (!std::isfinite(d) || d < static_cast<double>(std::numeric_limits<std::int64_t>::min()) ||
      d >= static_cast<double>(std::numeric_limits<std::int64_t>::max()))
    throw std::invalid_argument(std::string("\"") + key + "\" is out of range");
  return static_cast<std::int64_t>(d);
}

std::optional<std::vector<std::string>> optStringList(const Json& object, const char* key) {
  const Json* v = find(object, key);
  if (!v) return std::nullopt;
  if (!v->is_array()) wrongType(key, "a list of strings");
  std::vector<std::string> out;
  for (const auto& item : *v) {
    if (!item.is_string()) wrongType(key, "a list of strings");
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::optional<Json> optObject(const Json& object, const char* key) {
  const Json* v = find(object, key);
  if (!v) return std::nullopt;
  if (!v->is_object()) wrongType(key, "an object");
  return *v;
}

}  // namespace lumbra::payload
