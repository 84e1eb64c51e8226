#include "runner/software_rendering.h"

#include <cstdlib>
#include <string>
#include <system_error>

#include "base/ascii.h"

namespace lumbra::runner {

namespace fs = std::filesystem;

bool softwareRenderingRequested(std::string_view value) {
  const std::string lower = asciiLower(value);
  return lower == "1" || lower == "true" || lower == "yes" || lower == "y";
}

bool noGpuDevice(const fs::path& devDir) {
  std::error_code error;
  for (const char* nvidia : {"nvidiactl", "nvidia0"}) {
    if (fs::exists(devDir / nvidia, error)) return false;
  }
  fs::directory_iterator entries(devDir / "dri", error);
  if (error) return true;
  for (const fs::directory_entry& entry : entries) {
    if (entry.path().filename().string().starts_with("renderD")) return false;
  }
  return true;
}

bool drawWithoutGlWhereGlIsSoftware() {
  if (std::getenv("GDK_DEBUG") || std::getenv("GSK_RENDERER")) return false;
  const char* software = std::getenv("LIBGL_ALWAYS_SOFTWARE");
  if (!(software && softwareRenderingRequested(software)) && !noGpuDevice("/dev")) return false;
  // Read once, by gtk_init and by the first window. Programs the shell
  // starts inherit them; on this machine their GL would be software too.
  // Naming the renderer spares GSK a GL attempt per window, and the message
  // that it failed.
  return setenv("GDK_DEBUG", "gl-disable", 0) == 0 && setenv("GSK_RENDERER", "cairo", 0) == 0;
}

}  // namespace lumbra::runner
