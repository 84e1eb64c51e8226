/*
 * Reads both descriptor limits and writes them back with one changed.
 */
#include "app/entry/descriptor_limit.h"

#include <sys/resource.h>

namespace lumbra {

void raiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  // Going no higher than the hard limit needs no privilege.
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace lumbra
