// Reading a whole file: every byte of a regular file, files whose size the
// system does not know ahead, and the failures by name.
#include "base/file_read.h"

#include <glib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace lumbra;

namespace {

class FileRead : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/lumbra-file-read.XXXXXX";
    m_dir = g_mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(m_dir); }

  fs::path write(const std::string& name, const std::string& bytes) {
    fs::path file = m_dir / name;
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }

  fs::path m_dir;
};

TEST_F(FileRead, ReadsEveryByteOfARegularFile) {
  const std::string big(300 * 1024 + 7, 'r');
  const std::pair<std::string, std::string> cases[] = {
      {"empty", ""},
      {"binary", std::string("a\0b\n\xff", 5)},
      {"big", big},
  };
  for (const auto& [name, bytes] : cases) {
    EXPECT_EQ(readWholeFile(write(name, bytes)), bytes) << name;
    EXPECT_EQ(readFileContents(m_dir / name), bytes) << name;
  }
}

// Sizes that stat reports as 0 or does not know: read to the end.
TEST_F(FileRead, ReadsFilesOfUnknownSizeToTheirEnd) {
  const std::string status = readWholeFile("/proc/self/status");
  EXPECT_NE(status.find("Name:"), std::string::npos);
  EXPECT_NE(status.find("VmRSS:"), std::string::npos);  // well past the first line
}

TEST_F(FileRead, NamesWhatFailed) {
  const fs::path missing = m_dir / "missing";
  EXPECT_FALSE(readFileContents(missing).has_value());
  EXPECT_FALSE(readFileContents(m_dir).has_value());
  try {
    readWholeFile(missing);
    FAIL() << "read a missing file";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open " + missing.string());
  }
  try {
    readWholeFile(m_dir);
    FAIL() << "read a directory";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot read " + m_dir.string());
  }
}

}  // namespace
