// The Lumbra program.
#include <malloc.h>

#include "base/startup_trace.h"
#include "runner/runner.h"

int main(int argc, char** argv) {
  lumbra::startup_trace::mark("program started");
  // GTK and the GL driver allocate and free window-sized buffers (4 MB at
  // 1280×800) frame after frame. glibc raises its mmap threshold to the size
  // of the first such buffer freed, and from then on they come from the main
  // heap, which keeps tens of megabytes that no trim can return. A fixed
  // threshold (the default value) keeps every large block in a mapping of its
  // own, given back when it is freed.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  lumbra::runner::Runner runner;
  return runner.run(argc, argv);
}
