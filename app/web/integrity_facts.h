// What the web-view integrity check (integrity_check.h) looks at, behind an
// interface so that a test can hand it a tampered extension directory, an
// injecting loader variable or an open inspector. The system's own facts are
// SystemIntegrityFacts.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra {

class IntegrityFacts {
 public:
  virtual ~IntegrityFacts() = default;
  // The directory WebKit loads web process modules from.
  virtual std::filesystem::path extensionDirectory() const = 0;
  // Every value the environment variable `name` had for this process: as it
  // started (what the loader read) and as it is now; empty when never set.
  virtual std::vector<std::string> environmentValues(std::string_view name) const = 0;
  // Whether a web inspector can reach the shell's web view.
  virtual bool inspectorEnabled() const = 0;
};

}  // namespace lumbra
