#include "runner/software_rendering.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace lumbra::runner;
namespace fs = std::filesystem;

namespace {

TEST(SoftwareRenderingTest, MesaBooleans) {
  for (const char* yes : {"1", "true", "TRUE", "yes", "Y"}) EXPECT_TRUE(softwareRenderingRequested(yes)) << yes;
  for (const char* no : {"", "0", "false", "no", "n", "2", "yess"}) EXPECT_FALSE(softwareRenderingRequested(no)) << no;
}

TEST(SoftwareRenderingTest, OnlyARenderNodeOrAnNvidiaDeviceCountsAsAGpu) {
  struct Case {
    std::vector<std::string> files;
    bool noGpu;
  } cases[] = {
      {{}, true},             // no dri directory at all (a container, Xvfb)
      {{"dri/card0"}, true},  // a display-only driver (simpledrm, bochs)
      {{"dri/card0", "dri/renderD128"}, false},
      {{"dri/renderD129"}, false},
      {{"nvidiactl", "nvidia0"}, false},  // NVIDIA's driver without its DRM module
      {{"null", "dri/by-path/pci-0000:00:02.0-card"}, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The test's own temporary directory (the runner gives each test one).
    const fs::path dev = fs::temp_directory_path() / ("dev" + std::to_string(n++));
    fs::create_directories(dev);
    for (const std::string& file : c.files) {
      fs::create_directories((dev / file).parent_path());
      std::ofstream(dev / file).put('\0');
    }
    EXPECT_EQ(noGpuDevice(dev), c.noGpu) << ::testing::PrintToString(c.files);
  }
}

// The user's own settings of GDK and GSK stand; otherwise software GL leaves
// GDK without GL.
TEST(SoftwareRenderingTest, DisablesGdkGlOnlyWhenTheUserChoseNothing) {
  unsetenv("GDK_DEBUG");
  setenv("GSK_RENDERER", "ngl", 1);
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  EXPECT_FALSE(drawWithoutGlWhereGlIsSoftware());
  EXPECT_EQ(std::getenv("GDK_DEBUG"), nullptr);

  unsetenv("GSK_RENDERER");
  setenv("GDK_DEBUG", "opengl", 1);
  EXPECT_FALSE(drawWithoutGlWhereGlIsSoftware());
  EXPECT_STREQ(std::getenv("GDK_DEBUG"), "opengl");

  unsetenv("GDK_DEBUG");
  EXPECT_TRUE(drawWithoutGlWhereGlIsSoftware());
  EXPECT_STREQ(std::getenv("GDK_DEBUG"), "gl-disable");
  EXPECT_STREQ(std::getenv("GSK_RENDERER"), "cairo");
  unsetenv("GDK_DEBUG");
  unsetenv("GSK_RENDERER");
  unsetenv("LIBGL_ALWAYS_SOFTWARE");
}

}  // namespace
