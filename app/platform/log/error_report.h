// Where the process's own failures go: uncaught task errors, GTK/GLib
// criticals and warnings, and console output, all into the encrypted log; and
// errors that happen before the log store is ready into the plain panic file
// "vl_app_panic.log" in the temporary directory.
#pragma once

#include <string>
#include <string_view>

namespace lumbra {

class LogStore;

enum class ErrorEcho { Console, LogOnly };

// Appends "HH:MM:SS.mmm SOURCE [ERR] error[\nstack]" to the log and has it
// written within a second (or, before the log store is ready, to the panic
// file); with ErrorEcho::Console also prints "✗ SOURCE [ERR] ..." to standard
// output, past the console capture. Never throws.
void reportError(std::string_view source, std::string_view error, std::string_view stack = {},
                 ErrorEcho echo = ErrorEcho::Console) noexcept;

// Installs the error reporter of async tasks ("Uncaught"), the GLib log
// writer (framework errors "GtkCritical" / "GtkWarning", other messages as
// "Console [PRN]" lines) and the g_print handler, all writing to `store`,
// and the fatal-signal handlers, which append to the panic file.
// The entry calls it first. The hooks are installed once; a later call only
// points them at another store (tests).
void installProcessHooks(LogStore& store);

// "\x1b[...m" colour sequences removed.
std::string stripAnsiColours(std::string_view text);

}  // namespace lumbra
