/*
 * Runs the integrity check against facts about the web extension directory, the loader variables
 * and the inspector, and looks at the report it gives. Most tests use fake facts: a temporary copy
 * of the built module is made, one thing about it or its surroundings is changed, and the check
 * must then give either no report or one with a certain phrase. The last two tests use the real
 * facts of the running process and the check wired into the shell's dependencies. Those change the
 * process environment, so each variable is removed again before its report is judged.
 */
#include "app/web/integrity_check.h"

#include <glib.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/web/system_integrity_facts.h"
#include "app/web/web_extension_digest.h"
#include "support/test_services.h"
#include "toolkit/async/run.h"
#include "toolkit/webview/web_context.h"

using namespace lumbra;
namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace {

class FakeFacts : public IntegrityFacts {
 public:
  fs::path extensionDirectory() const override { return dir; }
  // A name leads to a list because one variable can have had different values at different times,
  // see the case with {"libhook.so", ""}. A name that was never set gives an empty list.
  std::vector<std::string> environmentValues(std::string_view name) const override {
    auto it = environment.find(std::string(name));
    return it == environment.end() ? std::vector<std::string>{} : it->second;
  }
  bool inspectorEnabled() const override { return inspector; }

  // Public so that a case can point the check elsewhere: appending "gone" makes it a directory
  // that does not exist.
  fs::path dir;
  std::map<std::string, std::vector<std::string>> environment;
  bool inspector = false;
};

// The module as the build made it. Tests copy it and alter only the copy, since every later copy
// is taken from here.
const fs::path kBuiltModule =
    fs::path(webview::WebContext::extensionDirectory()) / std::string(build::kWebExtensionDigest.moduleName);

struct Case {
  const char* name;
  // Runs after the fresh copy is in place and before the check is made, so it may change files,
  // the directory path, the environment or the inspector flag.
  std::function<void(FakeFacts&)> tamper;
  std::optional<std::string> problem;  // a part of the report; nothing for no report
};

class IntegrityCheckTest : public ::testing::Test {
 protected:
  // An extension directory as this build installs it: its module alone.
  fs::path installedCopy() {
    // g_mkdtemp writes the unique name over the X's in place, so it needs a writable buffer and
    // not a literal. Each call gives a new directory, which keeps the changes of one case out of
    // the next.
    std::string pattern = (fs::path(g_get_tmp_dir()) / "webext-XXXXXX").string();
    const fs::path dir = g_mkdtemp(pattern.data());
    fs::copy_file(kBuiltModule, dir / kBuiltModule.filename());
    return dir;
  }
};

TEST_F(IntegrityCheckTest, ReportsExactlyWhatIsNotAsThisBuildInstalledIt) {
  // Each case makes its change to a fresh, correct installation, so a report can come only from
  // that change. Cases without a problem matter as much as the others: they fix what the check
  // must tolerate.
  const Case cases[] = {
      {"as installed", [](FakeFacts&) {}, std::nullopt},
      {"another module beside it",
       [](FakeFacts& f) { fs::copy_file(f.dir / kBuiltModule.filename(), f.dir / "libspy.so"); },
       "also holds libspy.so"},
      {"the module changed", [](FakeFacts& f) { std::ofstream(f.dir / kBuiltModule.filename(), std::ios::app) << 'x'; },
       "is not the one this build installed"},
      {"the module replaced by a link to another file",
       [](FakeFacts& f) {
         // The name has to be free before a link can take it. The link then carries the module's
         // file name but leads to other bytes, so a check by name alone would miss it.
         fs::remove(f.dir / kBuiltModule.filename());
         std::ofstream(f.dir / "other.bin") << "not the module";
         fs::create_symlink(f.dir / "other.bin", f.dir / kBuiltModule.filename());
       },
       "is not the one this build installed"},
      {"the module missing", [](FakeFacts& f) { fs::remove(f.dir / kBuiltModule.filename()); },
       "is missing or unreadable"},
      {"the directory missing", [](FakeFacts& f) { f.dir /= "gone"; }, "is missing or unreadable"},
      {"files WebKit does not load",
       [](FakeFacts& f) {
         // Three near misses: a file without the .so ending, a directory that has the ending, and
         // a file with .so only in the middle of its name. None of them may be reported.
         std::ofstream(f.dir / "README") << "notes";
         fs::create_directories(f.dir / "old.so");
         std::ofstream(f.dir / "module.so.bak") << "old";
       },
       std::nullopt},
      {"LD_PRELOAD", [](FakeFacts& f) { f.environment["LD_PRELOAD"] = {"/tmp/libhook.so"}; },
       "LD_PRELOAD injects /tmp/libhook.so"},
      {"LD_PRELOAD set only at start",
       [](FakeFacts& f) {
         // The first value is a library and the second is empty. A check that looked only at the
         // last value would find nothing here.
         f.environment["LD_PRELOAD"] = {"libhook.so", ""};
       },
       "LD_PRELOAD injects libhook.so"},
      {"LD_PRELOAD hiding behind an allowed runtime",
       [](FakeFacts& f) { f.environment["LD_PRELOAD"] = {"/usr/lib/libasan.so.8:/tmp/libasan.so.8.evil.so"}; },
       "LD_PRELOAD injects /tmp/libasan.so.8.evil.so"},
      {"an allowed sanitizer runtime",
       [](FakeFacts& f) { f.environment["LD_PRELOAD"] = {"/usr/lib/x86_64-linux-gnu/libasan.so.8 "}; }, std::nullopt},
      {"empty loader variables",
       [](FakeFacts& f) {
         // Empty and blank values name no library, so they count like a variable that is not set.
         f.environment = {{"LD_PRELOAD", {"", " "}}, {"LD_AUDIT", {""}}};
       },
       std::nullopt},
      {"LD_AUDIT", [](FakeFacts& f) { f.environment["LD_AUDIT"] = {"/tmp/libaudit.so"}; },
       "LD_AUDIT injects /tmp/libaudit.so"},
      {"an inspector", [](FakeFacts& f) { f.inspector = true; }, "a web inspector is enabled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto facts = std::make_shared<FakeFacts>();
    facts->dir = installedCopy();
    c.tamper(*facts);
    // Only libasan.so is allowed here. /usr/lib/x86_64-linux-gnu/libasan.so.8 passes as a numbered
    // version of it, even with a space after it, while libasan.so.8.evil.so is reported although
    // it starts with the same text. Entries of a list joined by colons are judged one by one.
    IntegrityCheck check(facts, IntegrityCheck::thisBuild({"libasan.so"}));
    auto report = check.run();
    if (!c.problem) {
      EXPECT_EQ(report, std::nullopt);
    } else {
      // Must come before the dereference below. A failure here leaves the whole test, so the
      // remaining cases do not run.
      ASSERT_TRUE(report.has_value());
      EXPECT_THAT(*report, HasSubstr(*c.problem));
    }
  }
}

// The same sanitizer path that passes above with an allowed list must be reported when thisBuild()
// is given none.
TEST_F(IntegrityCheckTest, TheProductAllowsNoPreloadAtAll) {
  auto facts = std::make_shared<FakeFacts>();
  facts->dir = installedCopy();
  facts->environment["LD_PRELOAD"] = {"/usr/lib/x86_64-linux-gnu/libasan.so.8"};
  EXPECT_TRUE(IntegrityCheck(facts, IntegrityCheck::thisBuild()).run().has_value());
}

// Stripping changes the bytes of the module, so the build records a separate digest for the
// stripped form. Without one there is nothing to compare with, and the test is skipped.
TEST_F(IntegrityCheckTest, AStrippedInstallIsThisBuildsModuleToo) {
  if (build::kWebExtensionDigest.stripped.empty()) GTEST_SKIP() << "this build has no strip";
  auto facts = std::make_shared<FakeFacts>();
  facts->dir = installedCopy();
  const std::string module = (facts->dir / kBuiltModule.filename()).string();
  // The build's own strip (binutils' or LLVM's strip give different bytes).
  ASSERT_TRUE(g_spawn_command_line_sync((std::string(LUMBRA_STRIP_PROGRAM) + " " + module).c_str(), nullptr, nullptr,
                                        nullptr, nullptr));
  EXPECT_EQ(IntegrityCheck(facts, IntegrityCheck::thisBuild()).run(), std::nullopt);
}

TEST(SystemIntegrity, TheTestBuildPassesOnTheRealFactsOfThisProcess) {
  // The allowed preloads come from the test services, so a test run that needs a preloaded runtime
  // can still pass on its real environment.
  IntegrityCheck check(std::make_shared<SystemIntegrityFacts>(),
                       IntegrityCheck::thisBuild(lumbra::testing::integrityInputs().allowedPreloads));
  EXPECT_EQ(check.run(), std::nullopt);
  // And the facts see the environment as it is now.
  g_setenv("LD_AUDIT", "/tmp/libaudit.so", TRUE);
  auto report = check.run();
  // Removed before the assertions: a failing ASSERT returns at once and would leave the variable
  // set for the tests that follow.
  g_unsetenv("LD_AUDIT");
  ASSERT_TRUE(report.has_value());
  EXPECT_THAT(*report, HasSubstr("LD_AUDIT injects /tmp/libaudit.so"));
  g_setenv("WEBKIT_INSPECTOR_HTTP_SERVER", "127.0.0.1:9222", TRUE);
  // The same check object runs again, which shows that the facts are read on each run and not kept
  // from the first.
  report = check.run();
  g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  ASSERT_TRUE(report.has_value());
  EXPECT_THAT(*report, HasSubstr("a web inspector is enabled"));
}

// Goes through the dependencies the shell is built from, so it fails if the check is left out of
// them or is given facts other than the real ones.
TEST(SystemIntegrity, TheCompositionRootRunsTheCheckAtBootAndBridgeInstall) {
  AppShellDeps deps = lumbra::testing::shellDeps();
  ASSERT_TRUE(deps.integrityCheck);
  EXPECT_EQ(async::runUntilDone(deps.integrityCheck()), std::nullopt);
  // The loader reads this variable when a program starts, so setting it now loads nothing into
  // this process. Only the check notices it.
  g_setenv("LD_PRELOAD", "/tmp/libhook.so", TRUE);
  auto report = async::runUntilDone(deps.integrityCheck());
  g_unsetenv("LD_PRELOAD");
  ASSERT_TRUE(report.has_value());
  EXPECT_THAT(*report, HasSubstr("LD_PRELOAD injects /tmp/libhook.so"));
}

}  // namespace
