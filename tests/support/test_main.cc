// The tests' own start: what the program's composition root does first
// (the log store receives every line) and then GoogleTest.
#include <gtest/gtest.h>

#include "support/test_services.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  lumbra::installLogSink(&lumbra::testing::services().log);
  return RUN_ALL_TESTS();
}
