// JSON everywhere in the application keeps key order: several stored and
// answered formats depend on it.
#pragma once

#include <nlohmann/json.hpp>

namespace lumbra {
using Json = nlohmann::ordered_json;
}
