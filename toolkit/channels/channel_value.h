// The value that crosses a native channel: null, truth value, 64-bit integer,
// double, UTF-8 text, bytes, list or map with text keys. Maps keep the order
// in which their entries were inserted, so what a plugin answers reads back in
// the same order on the other side.
//
//   ChannelMap info;
//   info.set("arch", "x86_64");
//   info.set("activeCPUs", 8);
//   ChannelValue v = std::move(info);
//   if (const auto* cpus = v.map().find("activeCPUs")) use(cpus->integer());
//
// The typed accessors (boolean(), integer(), ...) throw ChannelTypeError on a
// value of another type; the if*() accessors answer nullptr instead.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace lumbra::channels {

class ChannelValue;
struct ChannelMapEntry;

using ChannelBytes = std::vector<std::uint8_t>;
using ChannelList = std::vector<ChannelValue>;

enum class ChannelType : std::uint8_t { Null, Bool, Int, Double, String, Bytes, List, Map };

std::string_view typeName(ChannelType type);

class ChannelTypeError : public std::runtime_error {
 public:
  ChannelTypeError(ChannelType expected, ChannelType actual);
};

class ChannelMap {
 public:
  // Declared here and defined where ChannelMapEntry is complete: clang
  // instantiates the vector's members at the first inline use.
  ChannelMap();
  ChannelMap(std::initializer_list<ChannelMapEntry> entries);
  ChannelMap(const ChannelMap& other);
  ChannelMap(ChannelMap&& other) noexcept;
  ChannelMap& operator=(const ChannelMap& other);
  ChannelMap& operator=(ChannelMap&& other) noexcept;
  ~ChannelMap();

  // Replaces the value of an existing key in place, else appends.
  void set(std::string key, ChannelValue value);
  const ChannelValue* find(std::string_view key) const;
  ChannelValue* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  bool erase(std::string_view key);

  std::size_t size() const;
  bool empty() const;
  std::vector<ChannelMapEntry>::const_iterator begin() const;
  std::vector<ChannelMapEntry>::const_iterator end() const;

  // Appends without looking for the key: for the decoder, which has already
  // checked that keys are unique.
  void appendUnchecked(std::string key, ChannelValue value);
  void reserve(std::size_t n);

  bool operator==(const ChannelMap& other) const;

 private:
  std::vector<ChannelMapEntry> m_entries;
};

class ChannelValue {
 public:
  ChannelValue() = default;
  ChannelValue(std::nullptr_t) {}
  ChannelValue(bool value) : m_value(value) {}
  template <std::integral I>
  requires(!std::same_as<I, bool>) ChannelValue(I value) : m_value(static_cast<std::int64_t>(value)) {}
  ChannelValue(double value) : m_value(value) {}
  ChannelValue(const char* value) : m_value(std::string(value)) {}
  ChannelValue(std::string_view value) : m_value(std::string(value)) {}
  ChannelValue(std::string value) : m_value(std::move(value)) {}
  ChannelValue(ChannelBytes value) : m_value(std::move(value)) {}
  ChannelValue(ChannelList value) : m_value(std::move(value)) {}
  ChannelValue(ChannelMap value) : m_value(std::move(value)) {}

  ChannelType type() const { return static_cast<ChannelType>(m_value.index()); }
  bool isNull() const { return type() == ChannelType::Null; }

  bool boolean() const;
  std::int64_t integer() const;
  double real() const;  // a double; an integer is widened
  const std::string& string() const;
  const ChannelBytes& bytes() const;
  const ChannelList& list() const;
  const ChannelMap& map() const;
  ChannelList& list();
  ChannelMap& map();

  const bool* ifBool() const { return std::get_if<bool>(&m_value); }
  const std::int64_t* ifInt() const { return std::get_if<std::int64_t>(&m_value); }
  const double* ifDouble() const { return std::get_if<double>(&m_value); }
  const std::string* ifString() const { return std::get_if<std::string>(&m_value); }
  const ChannelBytes* ifBytes() const { return std::get_if<ChannelBytes>(&m_value); }
  const ChannelList* ifList() const { return std::get_if<ChannelList>(&m_value); }
  const ChannelMap* ifMap() const { return std::get_if<ChannelMap>(&m_value); }

  // Entry of a map value, nullptr when this is no map or has no such key.
  const ChannelValue* find(std::string_view key) const;
  // Text entry of a map value; absent when missing or of another type.
  std::optional<std::string> textAt(std::string_view key) const;

  bool operator==(const ChannelValue& other) const { return m_value == other.m_value; }

  // A short human-readable form for log lines and test failures (not JSON).
  std::string debugString() const;

 private:
  std::variant<std::monostate, bool, std::int64_t, double, std::string, ChannelBytes, ChannelList, ChannelMap> m_value;
};

struct ChannelMapEntry {
  std::string key;
  ChannelValue value;
  bool operator==(const ChannelMapEntry&) const = default;
};

}  // namespace lumbra::channels
