// The Lumbra program.
#include "runner/runner.h"

int main(int argc, char** argv) {
  lumbra::runner::Runner runner;
  return runner.run(argc, argv);
}
