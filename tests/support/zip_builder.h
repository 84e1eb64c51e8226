// Builds zip archives in memory for tests, with any entry names (also ones
// that climb out with "..", or start with "/").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumbra::testing {

struct ZipItem {
  std::string name;     // a name ending in "/" is a directory entry
  std::string content;  // ignored for directories
};

std::vector<std::uint8_t> makeZip(const std::vector<ZipItem>& items);

inline std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace lumbra::testing
