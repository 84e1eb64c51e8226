// Releasing the mappings of code that has run: the program and a library keep
// working, relocated data and written globals keep their values, and the
// program's read-only mappings shrink.
#include "base/code_pages.h"

#include <unistd.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

using namespace lumbra;

namespace {

int twice(int x) { return 2 * x; }
int square(int x) { return x * x; }

// Pointers the loader relocated at start: they live in the program's
// read-only-after-relocation data, whose file bytes are not the pointers.
// Whole pages of it, and of written data, so that a release that reached
// them would bring back the file's bytes.
using Operation = int (*)(int);
struct alignas(4096) Operations {
  Operation at[1024];
};
const Operations kOperations = {{&twice, &square}};
const char* const kNames[] = {"twice", "square"};

struct alignas(4096) Written {
  int at[2048];
};
Written g_written = {{5}};

// Resident kilobytes of the program's mappings without write permission.
long programReadOnlyKb() {
  char exe[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return -1;
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool counting = false;
  long total = 0;
  while (std::getline(smaps, line)) {
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') != std::string::npos &&
        line.find(' ') > line.find('-')) {
      const auto permissions = line.substr(line.find(' ') + 1, 4);
      counting = line.size() > static_cast<std::size_t>(n) && line.ends_with(exe) && permissions[1] != 'w';
    } else if (counting && line.starts_with("Rss:")) {
      total += std::stol(line.substr(4));
    }
  }
  return total;
}

TEST(CodePages, ProgramKeepsItsCodeConstantsAndData) {
  const Operation before[] = {kOperations.at[0], kOperations.at[1]};
  g_written.at[0] = 42;
  const long residentBefore = programReadOnlyKb();

  EXPECT_GT(releaseProgramCodePages(), 0u);
  const long residentAfter = programReadOnlyKb();

  EXPECT_EQ(kOperations.at[0], before[0]);
  EXPECT_EQ(kOperations.at[1], before[1]);
  EXPECT_EQ(kOperations.at[0](21), 42);
  EXPECT_EQ(kOperations.at[1](7), 49);
  EXPECT_STREQ(kNames[1], "square");
  EXPECT_EQ(g_written.at[0], 42);
  EXPECT_LT(residentAfter, residentBefore);
}

TEST(CodePages, LibraryByAnAddressInItKeepsWorking) {
  const char text[] = "fault-around";
  EXPECT_GT(releaseCodePages(reinterpret_cast<const void*>(&::strlen)), 0u);
  EXPECT_EQ(std::strlen(text), 12u);
  EXPECT_EQ(std::string(text).find("around"), 6u);
}

TEST(CodePages, AnAddressOutsideEveryObjectReleasesNothing) {
  int local = 0;
  EXPECT_EQ(releaseCodePages(&local), 0u);
  EXPECT_EQ(releaseCodePages(nullptr), 0u);
}

}  // namespace
