#include "app/platform/net/file_download.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace lumbra {

namespace fs = std::filesystem;

async::Task<std::uintmax_t> downloadReplacing(AppDio& client, std::string url, fs::path dest,
                                              HttpRequestOptions options, ProgressCallback progress) {
  if (dest.has_parent_path()) fs::create_directories(dest.parent_path());
  std::error_code ec;
  fs::remove(dest, ec);
  // The body lands in a hidden sibling of its own, so no half-written file is
  // ever at the path, and two downloads to one path never write into or
  // rename each other's file: the last to finish is at the path. Built piece
  // by piece: GCC 12 warns wrongly (-Wrestrict) about "." + name + ".XXXXXX"
  // inside a coroutine.
  std::string partName = dest.filename().string();
  partName.insert(0, 1, '.');
  partName += ".XXXXXX.part";
  std::string hidden = (dest.parent_path() / partName).string();
  const int fd = g_mkstemp_full(hidden.data(), O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "Cannot create a file beside " + dest.string());
  ::close(fd);
  const fs::path temp = hidden;
  try {
    co_await client.download(std::move(url), temp, std::move(options), std::move(progress));
    fs::rename(temp, dest);
  } catch (...) {
    fs::remove(temp, ec);
    throw;
  }
  co_return fs::file_size(dest);
}

}  // namespace lumbra
