// The web process module this build made, as the build saw it once the
// module was linked (cmake/WebExtensionDigest.cmake writes the definitions
// into the build tree). An installation holds the module either as built or
// as `strip` leaves it (an install or a package with stripping on), so both
// digests are of this build's own module.
#pragma once

#include <string_view>

namespace lumbra::build {

struct WebExtensionDigest {
  std::string_view moduleName;  // the file name in the extension directory
  std::string_view built;       // SHA-256, lower-case hex
  std::string_view stripped;    // SHA-256 after `strip`; empty when the build has no strip
};

extern const WebExtensionDigest kWebExtensionDigest;

}  // namespace lumbra::build
