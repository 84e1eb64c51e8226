/*
 * Fetches two records from native plugins over channels and keeps each after its first success, so
 * later calls answer from the member without touching the channel. Both requests go through
 * fetchMap, which turns a failed call or a non-map answer into an exception. The device record is
 * also checked against a table of fields before it is stored.
 */
#include "app/device/device_facts.h"

#include <stdexcept>
#include <string>
#include <string_view>

#include "app/platform/native/native_channels.h"

namespace lumbra {

namespace {

namespace names = channels::names;

enum class FieldType { Text, Integer, TextOrNull };

struct Field {
  std::string_view key;
  FieldType type;
};

// Table order decides which bad field gets reported: with hostName and arch both missing, the
// error names hostName.
constexpr Field kDeviceInfoFields[] = {
    {"computerName", FieldType::Text},    {"hostName", FieldType::Text},         {"arch", FieldType::Text},
    {"model", FieldType::Text},           {"modelName", FieldType::Text},        {"kernelVersion", FieldType::Text},
    {"osRelease", FieldType::Text},       {"majorVersion", FieldType::Integer},  {"minorVersion", FieldType::Integer},
    {"patchVersion", FieldType::Integer}, {"activeCPUs", FieldType::Integer},    {"memorySize", FieldType::Integer},
    {"cpuFrequency", FieldType::Integer}, {"systemGUID", FieldType::TextOrNull},
};

// A null pointer stands for a missing key. That fails Text and Integer, while TextOrNull accepts a
// missing key, a null or a string.
bool hasType(const channels::ChannelValue* value, FieldType type) {
  switch (type) {
    case FieldType::Text: return value && value->ifString();
    case FieldType::Integer: return value && value->ifInt();
    case FieldType::TextOrNull: return !value || value->isNull() || value->ifString();
  }
  return false;
}

// Why a call gave no value, as the text of the failure.
std::string failureText(const NativeResult& result, std::string_view channel) {
  if (result.kind() == NativeResult::Kind::NotImplemented) return notAvailableMessage(channel);
  return result.errorText();
}

async::Task<channels::ChannelMap> fetchMap(std::string_view channel, std::string_view method) {
  NativeResult result = co_await callNative(channel, method);
  if (!result.ok()) throw std::runtime_error(failureText(result, channel));
  const channels::ChannelMap* map = result.value().ifMap();
  if (!map) throw std::runtime_error(std::string(channel) + "." + std::string(method) + " answered no map");
  // The map belongs to the local result, so it is returned as a copy.
  co_return *map;
}

}  // namespace

void checkDeviceInfoRecord(const channels::ChannelMap& record) {
  for (const Field& field : kDeviceInfoFields) {
    if (!hasType(record.find(field.key), field.type))
      throw std::runtime_error("Device information has no valid \"" + std::string(field.key) + "\"");
  }
}

async::Task<channels::ChannelMap> DeviceFacts::deviceInfo() {
  if (m_deviceInfo) co_return *m_deviceInfo;
  channels::ChannelMap record = co_await fetchMap(names::device_info::kChannel, names::device_info::kGetDeviceInfo);
  checkDeviceInfoRecord(record);
  // Stored after the check, so a malformed record is not kept and the next request fetches again.
  m_deviceInfo = record;
  co_return record;
}

async::Task<channels::ChannelMap> DeviceFacts::packageInfo() {
  if (m_packageInfo) co_return *m_packageInfo;
  channels::ChannelMap record = co_await fetchMap(names::package_info::kChannel, names::package_info::kGetAll);
  // Unlike the device record, this one is kept without a check of its fields.
  m_packageInfo = record;
  co_return record;
}

}  // namespace lumbra
