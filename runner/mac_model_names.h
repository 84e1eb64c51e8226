// Marketing names of Mac model identifiers. Linux on Apple hardware reports the
// identifier as its DMI product name, so the table keeps its use here.
#pragma once

#include <string_view>

namespace lumbra::runner {

// The name for an identifier (compared exactly), "Unknown Model" when the
// table lacks it.
std::string_view macModelName(std::string_view identifier);

}  // namespace lumbra::runner
