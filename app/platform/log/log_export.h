// Packing the log directory for the user: "logs.zip" in the temporary
// directory, day directories and files with their relative paths, contents as
// stored (the ".bin" files stay encrypted).
#pragma once

#include <filesystem>
#include <functional>

#include "toolkit/async/task.h"

namespace lumbra {

class LogStore;

// Gives the finished archive to the user; throws when it cannot.
using LogHandOver = std::function<async::Task<void>(std::filesystem::path archive)>;

// Flushes `store`, writes the archive and hands it over (an empty `handOver`:
// showInFileManager). False when there is nothing to share (no log store, no
// log directory, no file in it); throws when the archive cannot be written or
// handed over.
async::Task<bool> exportLogs(LogStore& store, LogHandOver handOver = {});

// The desktop's hand-over: shows the file in the file manager
// (org.freedesktop.FileManager1.ShowItems), else opens its folder with the
// default application for folders.
async::Task<void> showInFileManager(std::filesystem::path file);

// "logs.zip" in the temporary directory.
std::filesystem::path logArchivePath();

}  // namespace lumbra
