#include "base/file_read.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace lumbra {

namespace {

enum class ReadOutcome { Read, CannotOpen, CannotRead };

ReadOutcome readInto(const std::filesystem::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return ReadOutcome::CannotOpen;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return ReadOutcome::CannotRead;
  out = std::move(text).str();
  return ReadOutcome::Read;
}

}  // namespace

std::optional<std::string> readFileContents(const std::filesystem::path& path) {
  std::string content;
  if (readInto(path, content) != ReadOutcome::Read) return std::nullopt;
  return content;
}

std::string readWholeFile(const std::filesystem::path& path) {
  std::string content;
  switch (readInto(path, content)) {
    case ReadOutcome::Read: break;
    case ReadOutcome::CannotOpen: throw std::runtime_error("Cannot open " + path.string());
    case ReadOutcome::CannotRead: throw std::runtime_error("Cannot read " + path.string());
  }
  return content;
}

}  // namespace lumbra
