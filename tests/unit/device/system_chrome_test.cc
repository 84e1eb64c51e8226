/*
 * Runs parseArgbColour over a table of texts: eight hex digits are read as they stand, six get
 * alpha FF, so "#123456" gives 0xFF123456, and any other listed form must give nullopt.
 */
#include "app/device/system_chrome.h"

#include <optional>

#include <gtest/gtest.h>

namespace lumbra {
namespace {

TEST(ParseArgbColour, ReadsSixOrEightHexDigitsAndRefusesTheRest) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> value;
  };
  const Case cases[] = {
      {"#FF112233", 0xFF112233u},  {"80aBcDeF", 0x80ABCDEFu}, {"#123456", 0xFF123456u},
      {"  #00000000 ", 0u},        {"#12345", std::nullopt},  {"#1234567", std::nullopt},
      {"#GG112233", std::nullopt}, {"", std::nullopt},        {"0x123456", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseArgbColour(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace lumbra
