// Reads a file front to back in fixed-size pieces, so that a large download
// is checked in one pass and never held in memory for it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

namespace lumbra {

class FilePieces {
 public:
  // Opens the file for reading; a failure is kept in error().
  explicit FilePieces(const std::filesystem::path& path);
  ~FilePieces();
  FilePieces(const FilePieces&) = delete;
  FilePieces& operator=(const FilePieces&) = delete;

  bool isOpen() const { return m_fd >= 0; }
  // Why the file could not be opened or read ("cannot open PATH: reason").
  const std::string& error() const { return m_error; }
  // The size when it was opened; only meaningful once open.
  std::uint64_t size() const { return m_size; }

  // Hands every piece to `sink`, in order, until the end of the file. False
  // (with error()) when the file is not open or a read fails midway.
  bool readAll(const std::function<void(std::span<const std::uint8_t>)>& sink);

 private:
  std::filesystem::path m_path;
  int m_fd = -1;
  std::uint64_t m_size = 0;
  std::string m_error;
};

}  // namespace lumbra
