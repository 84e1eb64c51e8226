// Beast's HTTP/1.1 request parser with a sink of our own: it keeps the
// method, the raw target and the header fields in one buffer that a
// connection reuses from request to request, counts the fields against their
// limit while parsing, and reads and drops any request body (the server
// serves no request bodies). Included only by https_connection.cc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

#include "app/server/request_head_text.h"

namespace lumbra {

class RequestHeadParser final : public boost::beast::http::basic_parser<true> {
 public:
  struct Limits {
    std::size_t headerBytes;
    std::size_t headerFields;
    std::size_t bodyBytes;
  };

  RequestHeadParser(RequestHeadText& text, const Limits& limits) : m_text(text), m_maxFields(limits.headerFields) {
    m_text.clear();
    header_limit(static_cast<std::uint32_t>(limits.headerBytes));
    body_limit(limits.bodyBytes);
  }

 private:
  using error_code = boost::beast::error_code;
  using string_view = boost::beast::string_view;
  static std::string_view std_view(string_view s) { return std::string_view(s.data(), s.size()); }

  void on_request_impl(boost::beast::http::verb, string_view method, string_view target, int version,
                       error_code&) override {
    m_text.setRequestLine(std_view(method), std_view(target), version);
  }
  void on_response_impl(int, string_view, int, error_code&) override {}
  void on_field_impl(boost::beast::http::field, string_view name, string_view value, error_code& ec) override {
    // Counted here, so that ten thousand tiny fields are refused as they
    // arrive instead of being stored first.
    if (m_text.fieldCount() >= m_maxFields) {
      ec = boost::beast::http::error::header_limit;
      return;
    }
    m_text.addField(std_view(name), std_view(value));
  }
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(string_view body, error_code&) override { return body.size(); }
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code&) override { return body.size(); }
  void on_finish_impl(error_code&) override {}

  RequestHeadText& m_text;
  std::size_t m_maxFields;
};

}  // namespace lumbra
