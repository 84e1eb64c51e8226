/*
 * Splits the raw target and looks up header fields, returning views into the request's text
 * without copying or decoding.
 */
#include "app/server/http_exchange.h"

#include <algorithm>

namespace lumbra {

namespace {

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

}  // namespace

// With no "?" find() gives npos and substr() keeps the whole target; "/a?b?c" gives path "/a" and
// query "b?c".
std::string_view HttpRequest::path() const { return m_target.substr(0, m_target.find('?')); }

std::string_view HttpRequest::query() const {
  const auto mark = m_target.find('?');
  return mark == std::string_view::npos ? std::string_view() : m_target.substr(mark + 1);
}

// A field present with an empty value returns an empty view, distinct from nullopt.
std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
  for (const auto& field : m_headers)
    if (equalsIgnoringCase(field.name, name)) return field.value;
  return std::nullopt;
}

}  // namespace lumbra
