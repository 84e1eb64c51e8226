// The web-view integrity check run at boot and when the bridge is installed:
// that what this build loads into the web view is all there is.
//
//   IntegrityCheck check(std::make_shared<SystemIntegrityFacts>(view), IntegrityCheck::thisBuild());
//   if (auto problem = check.run()) ...   // the shell shows its security screen
//
// A problem is reported when
//   - the extension directory does not hold exactly this build's module: the
//     module missing, its SHA-256 not that of this build (as built or as
//     stripped on install), or any other module beside it (WebKit loads
//     every ".so" there);
//   - the loader was told to inject code: LD_PRELOAD naming a library not on
//     the allow-list (empty in the product; a test build names its sanitizer
//     runtimes), or LD_AUDIT naming anything;
//   - a web inspector is on.
// A false alarm locks the learner out, so only these certain facts count: a
// directory that cannot be read counts as a problem only when the module in
// it cannot be read either, and empty variables inject nothing.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/web/integrity_facts.h"

namespace lumbra {

class IntegrityCheck {
 public:
  struct Expected {
    std::string moduleName;
    // SHA-256 digests (lower-case hex) the module may have.
    std::vector<std::string> digests;
    // File names of libraries LD_PRELOAD may name; "libasan.so" also
    // allows "libasan.so.8".
    std::vector<std::string> allowedPreloads;
  };

  // This build's module and digests (web_extension_digest.h).
  static Expected thisBuild(std::vector<std::string> allowedPreloads = {});

  IntegrityCheck(std::shared_ptr<const IntegrityFacts> facts, Expected expected);

  // Every problem found, in one text; nothing when all is as built.
  std::optional<std::string> run() const;

 private:
  void checkExtensionDirectory(std::vector<std::string>& problems) const;
  void checkLoader(std::vector<std::string>& problems) const;

  std::shared_ptr<const IntegrityFacts> m_facts;
  Expected m_expected;
};

}  // namespace lumbra
