// Where GL is drawn by the processor (no GPU the driver can use, or Mesa told
// to render in software), GTK's GL renderer is the slowest way to draw the
// window: its first frame compiles shaders on llvmpipe, the driver's frame
// buffers live in the process's heap (about 85 MB), and GTK 4.8 on X11 loads
// the whole driver in gtk_init. GTK's own drawing on the processor (cairo)
// is then both faster and lighter. WebKit, seeing that GTK has no GL, paints
// the page without accelerated compositing (and says so once); WebGL still
// works.
//
//   int main() { lumbra::runner::drawWithoutGlWhereGlIsSoftware(); ... }
#pragma once

#include <filesystem>
#include <string_view>

namespace lumbra::runner {

// Mesa's boolean spelling: "1", "true", "yes", "y" in any case.
bool softwareRenderingRequested(std::string_view libglAlwaysSoftware);

// devDir holds no GPU device a GL driver could use: no render node
// (dri/renderD*) and no NVIDIA device (its driver without DRM has none).
bool noGpuDevice(const std::filesystem::path& devDir);

// Before GTK starts, and while the process has one thread (it changes the
// environment): tells GDK to leave GL alone and GSK to draw with cairo where
// GL would be software, unless the user already chose GDK's or GSK's
// settings. True if it did.
bool drawWithoutGlWhereGlIsSoftware();

}  // namespace lumbra::runner
