// A fatal signal (SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL) leaves a trace in
// the panic file before the process dies of it: one line naming the signal
// and the faulting address, then the raw stack frames. The handler uses
// async-signal-safe calls only (open, write, fsync, close, clock_gettime,
// backtrace_symbols_fd after a warm-up at install), then restores the default
// action and raises the signal again, so the process still ends as it would
// have (core dump, exit status).
#pragma once

#include <filesystem>

namespace lumbra {

// Installs the handlers, appending to `panicFile`. A later call only changes
// the file. The local time offset is taken now: the handler cannot ask for it.
void installFatalSignalHandlers(const std::filesystem::path& panicFile);

}  // namespace lumbra
