// The Lumbra program.
#include "base/startup_trace.h"
#include "runner/runner.h"
#include "runner/software_rendering.h"

// Marks the start, calls the software-GL step before constructing the Runner, and exits with
// run()'s result.
int main(int argc, char** argv) {
  lumbra::startup_trace::mark("program started");
  lumbra::runner::drawWithoutGlWhereGlIsSoftware();
  lumbra::runner::Runner runner;
  return runner.run(argc, argv);
}
