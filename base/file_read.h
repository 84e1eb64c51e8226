// Reading a whole file into memory, for the small files the shell keeps
// (store records, log files, probes). Callers that name their own failure
// take the optional form; the throwing form says what went wrong.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lumbra {

// The file's bytes; absent when it cannot be opened or a read fails.
std::optional<std::string> readFileContents(const std::filesystem::path& path);

// The file's bytes. Throws std::runtime_error "Cannot open <path>" or
// "Cannot read <path>".
std::string readWholeFile(const std::filesystem::path& path);

}  // namespace lumbra
