// Downloading to a path so that no half-written file is ever there: whatever
// was at the path is removed first, the body lands in a hidden sibling
// (".<name>.part") and is renamed into place once complete. A failure
// removes the partial sibling.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "app/platform/net/app_dio.h"
#include "toolkit/async/task.h"

namespace lumbra {

// Creates the parent directories. Gives the size of the file written; throws
// what AppDio::download throws, or std::filesystem::filesystem_error.
async::Task<std::uintmax_t> downloadReplacing(AppDio& client, std::string url, std::filesystem::path dest,
                                              HttpRequestOptions options, ProgressCallback progress);

}  // namespace lumbra
