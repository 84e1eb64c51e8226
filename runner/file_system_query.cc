/*
 * Multiplies the blocks statvfs reports as available by their size; a failed call or a product
 * beyond 64 bits gives nullopt instead of a wrapped number.
 */
#include "runner/file_system_query.h"

#include <sys/statvfs.h>

#include <limits>

namespace lumbra::runner {

std::optional<std::uint64_t> StatvfsQuery::freeBytes(const std::string& path) {
  struct statvfs info {};
  if (statvfs(path.c_str(), &info) != 0) return std::nullopt;
  std::uint64_t blocks = info.f_bavail;
  // f_bavail counts in units of f_frsize; f_bsize stands in when that is 0.
  std::uint64_t size = info.f_frsize ? info.f_frsize : info.f_bsize;
  if (size != 0 && blocks > std::numeric_limits<std::uint64_t>::max() / size) return std::nullopt;
  return blocks * size;
}

}  // namespace lumbra::runner
