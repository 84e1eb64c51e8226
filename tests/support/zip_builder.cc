/*
 * Builds the archive in a growable libzip memory source and copies the finished bytes out. The
 * order matters: libzip writes the entries out in zip_close, so the source can only be read after
 * that.
 */
#include "support/zip_builder.h"

#include <zip.h>

#include <stdexcept>

namespace lumbra::testing {

std::vector<std::uint8_t> makeZip(const std::vector<ZipItem>& items) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!buffer) throw std::runtime_error("zip_source_buffer_create failed");
  // The archive takes over one reference and drops it on close or discard; this extra one keeps
  // the buffer readable afterwards.
  zip_source_keep(buffer);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (!archive) {
    zip_source_free(buffer);
    throw std::runtime_error(zip_error_strerror(&error));
  }
  for (const auto& item : items) {
    zip_int64_t index;
    if (!item.name.empty() && item.name.back() == '/') {
      index = zip_dir_add(archive, item.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // The final 0 leaves ownership with the item, so `items` has to stay unchanged until
      // zip_close has read it.
      zip_source_t* data = zip_source_buffer(archive, item.content.data(), item.content.size(), 0);
      index = zip_file_add(archive, item.name.c_str(), data, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
      // The archive owns the source only after a successful add.
      if (index < 0) zip_source_free(data);
    }
    if (index < 0) {
      std::string text = zip_strerror(archive);
      zip_discard(archive);
      zip_source_free(buffer);
      throw std::runtime_error("cannot add " + item.name + ": " + text);
    }
  }
  if (zip_close(archive) != 0) {
    std::string text = zip_strerror(archive);
    zip_discard(archive);
    zip_source_free(buffer);
    throw std::runtime_error(text);
  }
  std::vector<std::uint8_t> bytes;
  zip_stat_t st;
  zip_source_stat(buffer, &st);
  if (zip_source_open(buffer) == 0) {
    bytes.resize(st.size);
    zip_int64_t n = zip_source_read(buffer, bytes.data(), bytes.size());
    bytes.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    zip_source_close(buffer);
  }
  zip_source_free(buffer);
  zip_error_fini(&error);
  return bytes;
}

}  // namespace lumbra::testing
