// Packing the log directory for the user: a zip archive with a name of its
// own ("logs-XXXXXX.zip") in a directory of the user's own, never in the
// shared temporary directory, readable by the user only; day directories and
// files with their relative paths, contents as stored (the ".bin" files stay
// encrypted).
#pragma once

#include <filesystem>
#include <functional>

#include "toolkit/async/task.h"

namespace lumbra {

class LogStore;

// Gives the finished archive to the user; throws when it cannot.
using LogHandOver = std::function<async::Task<void>(std::filesystem::path archive)>;

// Flushes `store`, writes the archive and hands it over. False when there is
// nothing to share (no log store, no log directory, no file in it). Throws
// when the archive cannot be written (kArchiveFailedText; the reason goes to
// the log) or handed over (what `handOver` threw).
async::Task<bool> exportLogs(LogStore& store, LogHandOver handOver);

// The learner's sentence for an archive that could not be written (marked
// for translation).
extern const char* const kArchiveFailedText;

// The desktop's hand-over: shows the file in the file manager
// (org.freedesktop.FileManager1.ShowItems), else opens its folder with the
// default application for folders.
async::Task<void> showInFileManager(std::filesystem::path file);

// Where archives are written: "<application id>" (mode 0700) in the user's
// runtime directory, else in the user's cache directory. Created when missing.
std::filesystem::path logArchiveDir();

}  // namespace lumbra
