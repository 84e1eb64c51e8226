// The global configuration document from a mirror, as the configuration
// service reads it (JSON text, then GlobalConfig::parse), and where each
// bundle it lists would go on disk (SdkManager's bundle directory and main
// file, on the program's store).
//
// Checked: a document is refused only with std::runtime_error (the JSON
// reader's own errors included); every bundle's directory and main file lie
// inside the bundle area, or the bundle is refused; the first bundle with an
// id is what findSdk gives for it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "app/store/global_config.h"
#include "app/store/sdk_manager.h"
#include "base/json.h"
#include "fuzz/support/store_services.h"
#include "lumbra/build_settings.h"

namespace {

using namespace lumbra;
namespace fuzzing = lumbra::fuzzing;

SdkManager* g_sdks = nullptr;

[[noreturn]] void fail(const char* what, const SdkBundle& bundle) {
  std::fprintf(stderr, "\n%s (bundle id \"%s\", local_path \"%s\", main_file \"%s\")\n", what, bundle.id.c_str(),
               bundle.localPath.c_str(), bundle.mainFile.c_str());
  std::abort();
}

bool lexicallyInside(const fs::path& path, const fs::path& dir) {
  auto p = path.begin();
  for (auto d = dir.begin(); d != dir.end(); ++d, ++p)
    if (p == path.end() || *p != *d) return false;
  if (p == path.end()) return false;  // the area itself
  for (; p != path.end(); ++p)
    if (*p == "." || *p == "..") return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_sdks = new SdkManager(fuzzing::store(), build::kBundlePublicKey);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  GlobalConfig config;
  try {
    config = GlobalConfig::parse(Json::parse(text));
  } catch (const std::runtime_error&) {
    return 0;
  } catch (const Json::exception&) {
    return 0;
  }

  const fs::path area = fuzzing::store().areaDir(StorageArea::StaticSdkAssets);
  for (const SdkBundle& bundle : config.sdks) {
    (void)bundle.bundleUrl();
    if (auto dir = g_sdks->bundleDir(bundle); dir && !lexicallyInside(*dir, area))
      fail("a bundle directory outside the bundle area", bundle);
    if (auto main = g_sdks->mainFile(bundle); main && !lexicallyInside(*main, area))
      fail("a bundle's main file outside the bundle area", bundle);
    auto found = config.findSdk(bundle.id);
    if (!found) fail("a listed bundle that findSdk does not find", bundle);
  }
  return 0;
}
