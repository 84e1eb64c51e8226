// The application's start when there is nothing to show it in (no display,
// no window): it reports why and builds nothing, and the process carries on.
#include "app/entry/entry.h"

#include <glib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "toolkit/webview/web_context.h"

namespace {

std::string readPanicFile() {
  std::ifstream in(std::filesystem::path(g_get_tmp_dir()) / "vl_app_panic.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Entry, WithoutAWindowTheStartReportsAndBuildsNothing) {
  lumbra::AppHostContext nothing;
  EXPECT_NO_THROW(lumbra::startApplication(nothing));
  EXPECT_NE(readPanicFile().find("App [ERR] no window to show the application in"), std::string::npos)
      << readPanicFile();
  EXPECT_FALSE(lumbra::webview::WebContext::isSetUp()) << "no web context without a window to put views in";
}

}  // namespace
