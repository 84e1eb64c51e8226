// The application's start when there is nothing to show it in (no display,
// no window): it reports why and builds nothing, and the process carries on.
#include "app/entry/entry.h"

#include <glib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "protocol/app_abi.h"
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

// The program asks for the write-out whenever it ends, also when the
// library never started or has no log yet: every call is answered once.
TEST(Entry, TheWriteOutBeforeTheEndIsAnsweredOnceWithOrWithoutAnApplication) {
  int answers = 0;
  auto done = [](void* count) { ++*static_cast<int*>(count); };
  auto pump = [&answers](int until) {
    for (int i = 0; i < 100 && answers < until; ++i) g_main_context_iteration(nullptr, FALSE);
  };
  lumbra_app_write_out("SIGTERM", done, &answers);
  pump(1);
  EXPECT_EQ(answers, 1);

  lumbra::AppHostContext nothing;
  lumbra::startApplication(nothing);
  lumbra_app_write_out("quit", done, &answers);
  lumbra_app_write_out(nullptr, done, &answers);
  pump(3);
  EXPECT_EQ(answers, 3);
  lumbra_app_write_out("quit", nullptr, nullptr);  // no one to answer: nothing happens
}

}  // namespace
