// Whether the code under test wrote only where it may. Below `parent`, every
// path outside the writable directories must be one that was there when the
// watch began, of the same kind and, for a file, with the same content;
// nothing may appear there or go. A writable directory must never turn into a
// link. Links are never followed.
//
// A difference is printed and aborts the process, which libFuzzer reports as
// a crash, with the input that caused it.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra::fuzzing {

namespace fs = std::filesystem;

class SandboxWatch {
 public:
  SandboxWatch(fs::path parent, std::vector<fs::path> writable);

  // Takes the listing later checks compare with (once the setup is in place).
  void begin();
  // Aborts, naming `what` and the first difference, when the listing changed.
  void check(std::string_view what) const;

  const fs::path& parent() const { return m_parent; }

 private:
  struct Entry {
    fs::file_type type = fs::file_type::none;
    std::string content;  // of a regular file or the target of a link

    bool operator==(const Entry&) const = default;
  };
  using Listing = std::map<std::string, Entry>;

  Listing list() const;
  bool isWritable(std::string_view path) const;

  fs::path m_parent;
  std::vector<fs::path> m_writable;
  std::vector<std::string> m_writableText;  // each with a trailing "/"
  Listing m_before;
};

}  // namespace lumbra::fuzzing
