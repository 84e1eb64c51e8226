/*
 * Implements the ordered map and the checked access to the variant inside a channel value.
 * ChannelMap is a plain vector of entries searched from the front, which preserves insertion order
 * at the price of linear lookups. ChannelValue reads its type from the variant's index, so the
 * order of the variant's alternatives and of ChannelType must match. Its throwing accessors go
 * through getAs, while find and textAt report a mismatch as absence.
 */
#include "toolkit/channels/channel_value.h"

#include <cstdio>

namespace lumbra::channels {

ChannelMap::ChannelMap() = default;
ChannelMap::ChannelMap(const ChannelMap& other) = default;
ChannelMap::ChannelMap(ChannelMap&& other) noexcept = default;
ChannelMap& ChannelMap::operator=(const ChannelMap& other) = default;
ChannelMap& ChannelMap::operator=(ChannelMap&& other) noexcept = default;
ChannelMap::~ChannelMap() = default;

std::string_view typeName(ChannelType type) {
  switch (type) {
    case ChannelType::Null: return "null";
    case ChannelType::Bool: return "bool";
    case ChannelType::Int: return "int";
    case ChannelType::Double: return "double";
    case ChannelType::String: return "string";
    case ChannelType::Bytes: return "bytes";
    case ChannelType::List: return "list";
    case ChannelType::Map: return "map";
  }
  return "unknown";
}

ChannelTypeError::ChannelTypeError(ChannelType expected, ChannelType actual)
    : std::runtime_error("expected a channel value of type " + std::string(typeName(expected)) + ", got " +
                         std::string(typeName(actual))) {}

// Goes through set(), so a repeated key keeps its first position and takes its last value: a=1,
// b=2, a=3 yields a=3, b=2.
ChannelMap::ChannelMap(std::initializer_list<ChannelMapEntry> entries) {
  for (const auto& entry : entries) set(entry.key, entry.value);
}

void ChannelMap::set(std::string key, ChannelValue value) {
  if (ChannelValue* existing = find(key)) {
    *existing = std::move(value);
    return;
  }
  m_entries.push_back({std::move(key), std::move(value)});
}

// The returned pointer refers into the entry vector, so adding or erasing entries can invalidate
// it.
const ChannelValue* ChannelMap::find(std::string_view key) const {
  for (const auto& entry : m_entries) {
    if (entry.key == key) return &entry.value;
  }
  return nullptr;
}

ChannelValue* ChannelMap::find(std::string_view key) {
  for (auto& entry : m_entries) {
    if (entry.key == key) return &entry.value;
  }
  return nullptr;
}

bool ChannelMap::erase(std::string_view key) {
  for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
    if (it->key == key) {
      // Erasing invalidates the iterator, hence the immediate return. One removal is enough as
      // long as keys are unique, and the later entries move up in order.
      m_entries.erase(it);
      return true;
    }
  }
  return false;
}

std::size_t ChannelMap::size() const { return m_entries.size(); }
bool ChannelMap::empty() const { return m_entries.empty(); }
std::vector<ChannelMapEntry>::const_iterator ChannelMap::begin() const { return m_entries.begin(); }
std::vector<ChannelMapEntry>::const_iterator ChannelMap::end() const { return m_entries.end(); }

// The caller must guarantee that the key is new. With a duplicate, find() would reach only the
// first entry while size() and iteration would count both.
void ChannelMap::appendUnchecked(std::string key, ChannelValue value) {
  m_entries.push_back({std::move(key), std::move(value)});
}

void ChannelMap::reserve(std::size_t n) { m_entries.reserve(n); }

// Compares entries pairwise, so order matters: two maps with the same entries inserted in a
// different order are unequal.
bool ChannelMap::operator==(const ChannelMap& other) const { return m_entries == other.m_entries; }

namespace {
// T selects the alternative; expected and actual serve only the error text, so each caller must
// pass the ChannelType that belongs to T.
template <typename T>
const T& getAs(const auto& storage, ChannelType expected, ChannelType actual) {
  if (const T* p = std::get_if<T>(&storage)) return *p;
  throw ChannelTypeError(expected, actual);
}
}  // namespace

bool ChannelValue::boolean() const { return getAs<bool>(m_value, ChannelType::Bool, type()); }
std::int64_t ChannelValue::integer() const { return getAs<std::int64_t>(m_value, ChannelType::Int, type()); }
double ChannelValue::real() const {
  // An integer is accepted too, so 3 reads as 3.0; magnitudes above 2^53 may be rounded. integer()
  // does not accept a double in return.
  if (const auto* i = ifInt()) return static_cast<double>(*i);
  return getAs<double>(m_value, ChannelType::Double, type());
}
const std::string& ChannelValue::string() const { return getAs<std::string>(m_value, ChannelType::String, type()); }
const ChannelBytes& ChannelValue::bytes() const { return getAs<ChannelBytes>(m_value, ChannelType::Bytes, type()); }
const ChannelList& ChannelValue::list() const { return getAs<ChannelList>(m_value, ChannelType::List, type()); }
const ChannelMap& ChannelValue::map() const { return getAs<ChannelMap>(m_value, ChannelType::Map, type()); }
// as_const selects the const overload, which does the type check; without it this function would
// call itself. Casting const away is valid because this overload runs on a non-const object.
ChannelList& ChannelValue::list() { return const_cast<ChannelList&>(std::as_const(*this).list()); }
ChannelMap& ChannelValue::map() { return const_cast<ChannelMap&>(std::as_const(*this).map()); }

const ChannelValue* ChannelValue::find(std::string_view key) const {
  const ChannelMap* m = ifMap();
  return m ? m->find(key) : nullptr;
}

std::optional<std::string> ChannelValue::textAt(std::string_view key) const {
  const ChannelValue* v = find(key);
  // A missing key, a value of another type and a receiver that is no map all give nullopt, whereas
  // an empty string is returned as present.
  if (!v || !v->ifString()) return std::nullopt;
  return v->string();
}

std::string ChannelValue::debugString() const {
  switch (type()) {
    case ChannelType::Null: return "null";
    case ChannelType::Bool: return boolean() ? "true" : "false";
    case ChannelType::Int: return std::to_string(integer());
    case ChannelType::Double: {
      char buf[32];
      // Seventeen significant digits are enough to tell any two doubles apart. The longest result,
      // with sign, point and three-digit exponent, takes 24 characters and fits the buffer.
      std::snprintf(buf, sizeof buf, "%.17g", real());
      return buf;
    }
    case ChannelType::String: return "\"" + string() + "\"";
    case ChannelType::Bytes: return "bytes[" + std::to_string(bytes().size()) + "]";
    case ChannelType::List: {
      std::string out = "[";
      for (const auto& item : list()) {
        // A size above 1 means that an item already follows the opening bracket, so the separator
        // goes between items and not before the first.
        if (out.size() > 1) out += ", ";
        out += item.debugString();
      }
      return out + "]";
    }
    case ChannelType::Map: {
      std::string out = "{";
      for (const auto& entry : map()) {
        if (out.size() > 1) out += ", ";
        out += "\"" + entry.key + "\": " + entry.value.debugString();
      }
      return out + "}";
    }
  }
  return "?";
}

}  // namespace lumbra::channels
