// How Share logs gives the archive to the user: the file manager when one
// answers, else the save dialog; what the learner reads when that fails is a
// sentence, and the technical reason is in the log.
#include "app/device/file_hand_over.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/device/save_dialog.h"
#include "support/log_files.h"
#include "support/log_lines.h"
#include "toolkit/async/run.h"

using namespace lumbra;
using ::testing::Contains;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

const char* const kServiceUnknown =
    "GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: The name org.freedesktop.FileManager1 was not provided by "
    "any .service files";

class FakeSaveDialog : public SaveDialog {
 public:
  async::Task<std::optional<std::string>> choose(std::string title, std::string defaultName) override {
    titles.push_back(title);
    names.push_back(defaultName);
    co_return answer;
  }
  std::optional<std::string> answer;
  std::vector<std::string> titles, names;
};

// A file manager that shows the file, or that is not there (as on a desktop
// without one: the bus knows no FileManager1).
struct FakeFileManager {
  bool present = true;
  std::vector<fs::path> shown;

  FileHandOver::ShowFile show() {
    return [this](fs::path file) -> async::Task<void> {
      if (!present) throw std::runtime_error(kServiceUnknown);
      shown.push_back(file);
      co_return;
    };
  }
};

class FileHandOverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(m_dir);
    archive = m_dir / "logs-Ab12Cd.zip";
    lumbra::testing::writeBytes(archive, "PK archive bytes");
    ::chmod(archive.c_str(), 0600);
  }
  void TearDown() override { fs::remove_all(m_dir); }

  void handOver() { async::runUntilDone(subject.handOver(archive)); }

  fs::path m_dir = fs::path(g_get_tmp_dir()) / "hand-over";
  fs::path archive;
  FakeFileManager fileManager;
  FakeSaveDialog dialog;
  FileHandOver subject{fileManager.show(), dialog, {"Save Logs", "logs.zip"}};
};

}  // namespace

TEST_F(FileHandOverTest, AFileManagerThatAnswersShowsTheArchiveAndNoDialogOpens) {
  handOver();
  EXPECT_EQ(fileManager.shown, std::vector<fs::path>{archive});
  EXPECT_TRUE(dialog.titles.empty());
  EXPECT_TRUE(fs::exists(archive)) << "the file manager shows the file where it is";
}

TEST_F(FileHandOverTest, WithoutAFileManagerTheUserSavesACopyWhereTheyChoose) {
  lumbra::testing::LogCapture log;
  fileManager.present = false;
  const fs::path chosen = fs::path(std::getenv("HOME")) / "Downloads" / "my logs.zip";
  dialog.answer = chosen.string();
  handOver();

  EXPECT_EQ(dialog.titles, std::vector<std::string>{"Save Logs"});
  EXPECT_EQ(dialog.names, std::vector<std::string>{"logs.zip"});
  EXPECT_EQ(lumbra::testing::readBytes(chosen), "PK archive bytes");
  struct stat st {};
  ASSERT_EQ(::stat(chosen.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the copy is the user's alone, like the archive";
  EXPECT_FALSE(fs::exists(archive)) << "the copy replaces the archive";
  // The bus's reason is for the log, not for the learner.
  EXPECT_THAT(log.lines(),
              Contains(HasSubstr("ShareLogs [WRN] No file manager showed the archive, offering to save it: "
                                 "GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown")));
  fs::remove(chosen);
}

TEST_F(FileHandOverTest, ClosingTheDialogIsTheUsersChoiceAndNoFailure) {
  fileManager.present = false;
  dialog.answer = std::nullopt;
  EXPECT_NO_THROW(handOver());
  EXPECT_EQ(dialog.titles.size(), 1u);
  EXPECT_FALSE(fs::exists(archive));
}

TEST_F(FileHandOverTest, ACopyThatCannotBeWrittenFailsWithASentenceAndKeepsTheArchive) {
  lumbra::testing::LogCapture log;
  fileManager.present = false;
  // A place below a file: no directory can be made there.
  const fs::path blocker = fs::path(std::getenv("HOME")) / "blocker";
  lumbra::testing::writeBytes(blocker, "a file");
  dialog.answer = (blocker / "logs.zip").string();
  try {
    handOver();
    ADD_FAILURE() << "the hand-over did not fail";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), FileHandOver::kSaveFailedText);
    EXPECT_EQ(std::string(e.what()).find("GDBus"), std::string::npos);
  }
  EXPECT_TRUE(fs::exists(archive)) << "the archive stays for another try";
  EXPECT_THAT(log.lines(), Contains(HasSubstr("ShareLogs [ERR] Saving the archive failed: ")));
  fs::remove(blocker);
}
