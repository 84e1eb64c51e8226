// The process's open-file limit. Each client of the local server holds a
// socket and maybe an open file; a desktop session's default soft limit
// (1,024) would cap the server well below what the hard limit allows.
#pragma once

namespace lumbra {

// Raises the soft RLIMIT_NOFILE to the hard one; leaves it as it was when
// that is refused.
void raiseDescriptorLimit();

}  // namespace lumbra
