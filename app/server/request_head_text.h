// The text of one request head as the parser delivers it: method, raw
// target and header fields in one buffer that a connection keeps from
// request to request, so its memory is allocated once per connection.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/server/http_exchange.h"

namespace lumbra {

class RequestHeadText {
 public:
  void clear() {
    m_text.clear();
    m_fields.clear();
    m_views.clear();
    m_version = 11;
  }
  void setRequestLine(std::string_view method, std::string_view target, int version) {
    m_method = append(method);
    m_target = append(target);
    m_version = version;
  }
  void addField(std::string_view name, std::string_view value) { m_fields.push_back({append(name), append(value)}); }
  std::size_t fieldCount() const { return m_fields.size(); }
  int version() const { return m_version; }

  // Valid until the next clear(); the text does not move once parsed.
  HttpRequest request() {
    m_views.clear();
    for (const auto& [name, value] : m_fields) m_views.push_back({view(name), view(value)});
    return HttpRequest(view(m_method), view(m_target), m_version, m_views);
  }

  std::size_t capacity() const { return m_text.capacity(); }
  void release() {
    std::string().swap(m_text);
    std::vector<std::pair<Span, Span>>().swap(m_fields);
    std::vector<HttpHeaderView>().swap(m_views);
  }

 private:
  struct Span {
    std::size_t offset = 0;
    std::size_t length = 0;
  };
  Span append(std::string_view s) {
    Span span{m_text.size(), s.size()};
    m_text.append(s);
    return span;
  }
  std::string_view view(Span s) const { return std::string_view(m_text).substr(s.offset, s.length); }

  std::string m_text;
  Span m_method;
  Span m_target;
  int m_version = 11;
  std::vector<std::pair<Span, Span>> m_fields;
  std::vector<HttpHeaderView> m_views;
};

}  // namespace lumbra
