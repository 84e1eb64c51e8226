#include "app/platform/net/file_download.h"

#include <system_error>

namespace lumbra {

namespace fs = std::filesystem;

async::Task<std::uintmax_t> downloadReplacing(AppDio& client, std::string url, fs::path dest,
                                              HttpRequestOptions options, ProgressCallback progress) {
  if (dest.has_parent_path()) fs::create_directories(dest.parent_path());
  std::error_code ec;
  fs::remove(dest, ec);
  // Built piece by piece: GCC 12 warns wrongly (-Wrestrict) about
  // "." + name + ".part" inside a coroutine.
  std::string partName = dest.filename().string();
  partName.insert(0, 1, '.');
  partName += ".part";
  const fs::path temp = dest.parent_path() / partName;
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
