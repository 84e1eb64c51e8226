/*
 * Pins down the names and the content encoding of log files on the format functions alone, with no
 * store or clock involved.
 */
#include "app/platform/log/log_file_format.h"

#include <optional>

#include <gtest/gtest.h>

namespace lumbra::logfile {
namespace {

// An empty optional marks a name that is no log file. Nine digits are accepted and ten refused,
// which keeps every index within an int.
TEST(LogFileFormat, FileNamesRoundTripAndStraysAreNoLogFiles) {
  EXPECT_EQ(fileName(1), "a1.bin");
  EXPECT_EQ(fileName(12), "a12.bin");
  EXPECT_EQ(filePath("/logs", "250320", 3), std::filesystem::path("/logs/250320/a3.bin"));
  struct Case {
    const char* name;
    std::optional<int> index;
  };
  const Case cases[] = {
      {"a1.bin", 1},        {"a42.bin", 42}, {"a123456789.bin", 123456789},
      {"a.bin", {}},        {"b1.bin", {}},  {"a1.bin.tmp", {}},
      {".a1.bin.Xy12", {}}, {"a1x.bin", {}}, {"a1234567890.bin", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseFileName(c.name), c.index) << c.name;
}

TEST(LogFileFormat, DayNamesAreSixDigitsOfAPossibleDate) {
  // std::tm counts years from 1900 and months from 0, so March is 2 here but 3 in the parsed day.
  std::tm local{};
  local.tm_year = 2025 - 1900;
  local.tm_mon = 2;
  local.tm_mday = 9;
  EXPECT_EQ(dayName(local), "250309");
  auto day = parseDayName("250309");
  ASSERT_TRUE(day);
  EXPECT_EQ(day->year, 2025);
  EXPECT_EQ(day->month, 3);
  EXPECT_EQ(day->day, 9);
  // isDayName looks only at the form, six digits; parseDayName also checks the month and day, so
  // "251399" passes one and fails the other.
  EXPECT_TRUE(isDayName("251399"));
  EXPECT_FALSE(parseDayName("251399")) << "no month 13";
  EXPECT_FALSE(parseDayName("250300")) << "no day 0";
  EXPECT_FALSE(isDayName("25031"));
  EXPECT_FALSE(isDayName("2503a9"));
}

TEST(LogFileFormat, ContentIsTheCiphersBase64) {
  const CbcKey key = deriveCbcKey("a pass phrase");
  const std::string content = cbcEncryptToBase64(key, "one\ntwo\n");
  EXPECT_EQ(decode(key, content), "one\ntwo\n");
  EXPECT_THROW(decode(deriveCbcKey("another"), content), std::runtime_error);
}

}  // namespace
}  // namespace lumbra::logfile
