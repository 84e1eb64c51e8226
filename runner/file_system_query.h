// Free space of a file system: the system facility behind
// "getAvailableStorageMB".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lumbra::runner {

class FileSystemQuery {
 public:
  virtual ~FileSystemQuery() = default;
  // Bytes an unprivileged user may still write on the file system holding
  // `path`; nullopt when it cannot be read.
  virtual std::optional<std::uint64_t> freeBytes(const std::string& path) = 0;
};

class StatvfsQuery : public FileSystemQuery {
 public:
  std::optional<std::uint64_t> freeBytes(const std::string& path) override;
};

}  // namespace lumbra::runner
