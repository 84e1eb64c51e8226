/*
 * Turns the bare error code from zip_open into text, copied out before the temporary zip_error_t
 * that owns it is released.
 */
#include "app/store/zip_handles.h"

namespace lumbra {

ZipArchive openZipFile(const std::filesystem::path& path, std::string& error) {
  int code = 0;
  ZipArchive archive(zip_open(path.c_str(), ZIP_RDONLY, &code));
  if (!archive) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, code);
    error = zip_error_strerror(&ze);
    zip_error_fini(&ze);
  }
  return archive;
}

}  // namespace lumbra
