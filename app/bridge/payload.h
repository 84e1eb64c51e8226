// The one way actions read their payload: the payload object of the call,
// and typed reads of its keys. Absent keys and JSON null read as absent; a
// value of another type throws std::invalid_argument naming the key, which
// the action answers as its failure text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/bridge/action_table.h"
#include "base/json.h"

namespace lumbra::payload {

// The call's payload without a copy; absent (or not an object) reads as an
// empty object.
const Json& objectOf(const ActionCall& call);

std::optional<std::string> optString(const Json& object, const char* key);
std::optional<bool> optBool(const Json& object, const char* key);
// A number cut to an integer (a fraction is dropped).
std::optional<std::int64_t> optInteger(const Json& object, const char* key);
std::optional<double> optNumber(const Json& object, const char* key);
std::optional<std::vector<std::string>> optStringList(const Json& object, const char* key);
std::optional<Json> optObject(const Json& object, const char* key);
// A string without copying it: null when absent; throws on another type.
const std::string* stringRef(const Json& object, const char* key);
// A string, or absent when the key holds anything else: for the actions
// whose answer never fails.
std::optional<std::string> stringIfString(const Json& object, const char* key);

// Absent, or empty text.
inline bool missingOrEmpty(const std::optional<std::string>& value) { return !value || value->empty(); }

}  // namespace lumbra::payload
