/*
 * Reads and writes three settings keys through one GSettings object, which exists only if the
 * constructor finds the schema. Without it load() gives the defaults and save() does nothing.
 * Sizes are range-checked in both directions, so a damaged value is neither used nor stored.
 */
#include "runner/window_state_store.h"

#include <cstdio>

namespace lumbra::runner {

namespace {

// Gives a reference the caller must unref, or null. With a directory, the system source becomes
// its parent and TRUE lets the look-up go on there; a directory that cannot be read gives null
// without trying the system.
GSettingsSchema* lookUpSchema(const std::string& schemaId, const std::filesystem::path& schemaDir) {
  GSettingsSchemaSource* system = g_settings_schema_source_get_default();
  if (schemaDir.empty()) {
    return system ? g_settings_schema_source_lookup(system, schemaId.c_str(), TRUE) : nullptr;
  }
  GError* error = nullptr;
  GSettingsSchemaSource* source = g_settings_schema_source_new_from_directory(schemaDir.c_str(), system, TRUE, &error);
  if (!source) {
    std::fprintf(stderr, "Lumbra: cannot read the settings schemas in %s: %s\n", schemaDir.c_str(), error->message);
    g_clear_error(&error);
    return nullptr;
  }
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, schemaId.c_str(), TRUE);
  g_settings_schema_source_unref(source);
  return schema;
}

// Both bounds are allowed: 360 stays, 359 gives the fallback. Width and height are judged
// separately, so 200 x 900 loads as 1280 x 900.
int sizeOrDefault(int value, int fallback) {
  return value >= WindowStateStore::kMinimumSize && value <= WindowStateStore::kMaximumSize ? value : fallback;
}

}  // namespace

WindowStateStore::WindowStateStore(const std::string& schemaId, const std::filesystem::path& schemaDir) {
  GSettingsSchema* schema = lookUpSchema(schemaId, schemaDir);
  if (!schema) {
    std::fprintf(stderr, "Lumbra: the settings schema %s is not installed; the window size is not kept\n",
                 schemaId.c_str());
    return;
  }
  m_settings = gobject::GRef<GSettings>::adopt(g_settings_new_full(schema, nullptr, nullptr));
  g_settings_schema_unref(schema);
}

WindowStateStore::~WindowStateStore() {
  // Writes may still sit in the backend's queue when the program ends.
  if (m_settings) g_settings_sync();
}

WindowGeometry WindowStateStore::load() const {
  WindowGeometry geometry;
  if (!m_settings) return geometry;
  // GLib aborts the program on a key the schema lacks, so the key names and the installed schema
  // must change together.
  geometry.width = sizeOrDefault(g_settings_get_int(m_settings.get(), kWidthKey), WindowGeometry::kDefaultWidth);
  geometry.height = sizeOrDefault(g_settings_get_int(m_settings.get(), kHeightKey), WindowGeometry::kDefaultHeight);
  geometry.maximized = g_settings_get_boolean(m_settings.get(), kMaximizedKey);
  return geometry;
}

void WindowStateStore::save(const WindowGeometry& geometry) {
  if (!m_settings) return;
  GSettings* settings = m_settings.get();
  // One change notification and one write for the three keys.
  g_settings_delay(settings);
  g_settings_set_int(settings, kWidthKey, sizeOrDefault(geometry.width, WindowGeometry::kDefaultWidth));
  g_settings_set_int(settings, kHeightKey, sizeOrDefault(geometry.height, WindowGeometry::kDefaultHeight));
  g_settings_set_boolean(settings, kMaximizedKey, geometry.maximized);
  g_settings_apply(settings);
  g_settings_sync();
}

}  // namespace lumbra::runner
