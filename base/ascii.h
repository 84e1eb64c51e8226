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

// Text from outside as it may appear in a log line: its first `maxChars`
// characters, tabs as blanks and anything else outside printable ASCII as
// "?", so it cannot forge lines of its own.
inline std::string printableAscii(std::string_view text, std::size_t maxChars) {
  std::string out;
  for (char c : text.substr(0, maxChars)) out += c == '\t' ? ' ' : (c >= 0x20 && c < 0x7f) ? c : '?';
  return out;
}

}  // namespace lumbra
