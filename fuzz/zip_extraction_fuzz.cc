// Zip archives from the network or the disk, through the one extraction
// engine both ways in: a downloaded web bundle installed from memory
// (installBundleArchive, as SdkManager does) and EXTRACT_ZIP's way, an
// archive file extracted into a directory (extractZip from ZipSource::onDisk).
//
// Every input finds an installed bundle in place; an archive that cannot be
// installed must leave it as it was. After every input, nothing below the
// sandbox parent changed except inside the bundle directory and the
// extraction directory (SandboxWatch): no entry
// was written beside them, above them or over the fixed files next to them,
// and no staging directory of the bundle was left behind. The targets lie a
// few levels deep, so that an escape by a few ".." pieces lands inside the
// watched tree. Each input starts from empty targets.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "app/store/bundle_archive.h"
#include "app/store/zip_extraction.h"
#include "fuzz/support/sandbox_watch.h"
#include "fuzz/support/scratch.h"

namespace {

using namespace lumbra;
namespace fuzzing = lumbra::fuzzing;
namespace fs = std::filesystem;

struct Places {
  fs::path parent = fuzzing::scratchDir() / "zip";
  fs::path deep = parent / "a" / "b" / "c" / "d";
  fs::path bundleDir = deep / "static-sdk-assets" / "bundle";
  fs::path archiveDir = deep / "downloads";
  fs::path archive = archiveDir / "input.zip";
  fs::path extractDir = deep / "extracted";
};

const Places* g_places = nullptr;
fuzzing::SandboxWatch* g_watch = nullptr;

constexpr std::string_view kPrevious = "the bundle installed before";

void resetTargets() {
  std::error_code ec;
  fs::remove_all(g_places->bundleDir, ec);
  fs::remove_all(g_places->extractDir, ec);
  fs::create_directories(g_places->extractDir, ec);
  fuzzing::writeFile(g_places->bundleDir / "index.html", kPrevious);
}

bool previousBundleInPlace() {
  std::ifstream in(g_places->bundleDir / "index.html", std::ios::binary);
  std::string content(std::istreambuf_iterator<char>(in), {});
  std::error_code ec;
  return content == kPrevious &&
         std::distance(fs::directory_iterator(g_places->bundleDir, ec), fs::directory_iterator()) == 1;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_places = new Places();
  const Places& p = *g_places;
  // Fixed files at every level on the way down, and beside the targets.
  for (fs::path dir = p.deep; dir != p.parent.parent_path(); dir = dir.parent_path())
    fuzzing::writeFile(dir / "keep.txt", "outside the targets: " + dir.string());
  fuzzing::writeFile(p.deep / "static-sdk-assets" / "other" / "index.html", "another bundle");
  fs::create_directories(p.archiveDir);
  resetTargets();
  g_watch = new fuzzing::SandboxWatch(p.parent, {p.bundleDir, p.archiveDir, p.extractDir});
  g_watch->begin();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Places& p = *g_places;
  try {
    installBundleArchive(data, size, p.bundleDir, StaleCleanup::Remove);
  } catch (const std::runtime_error&) {
    if (!previousBundleInPlace()) {
      std::fprintf(stderr, "\na failed installation changed the installed bundle\n");
      std::abort();
    }
  }
  g_watch->check("installing a bundle");

  fuzzing::writeFile(p.archive, std::string_view(reinterpret_cast<const char*>(data), size));
  try {
    extractZip(ZipSource::onDisk(p.archive), p.extractDir);
  } catch (const std::runtime_error&) {
    // Entries written before the failure stay, as EXTRACT_ZIP leaves them.
  }
  g_watch->check("extracting an archive file");

  resetTargets();
  return 0;
}
