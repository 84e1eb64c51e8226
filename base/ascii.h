// ASCII case folding for protocol text (schemes, hosts, header names, ids):
// only A-Z change, whatever the locale, and bytes above 0x7F stay as they are.
#pragma once

#include <string>
#include <string_view>

namespace lumbra {

inline char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string asciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = asciiLower(c);
  return lower;
}

}  // namespace lumbra
