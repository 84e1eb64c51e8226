// The tests' own start: what the program's composition root does first
// (the log store receives every line) and then GoogleTest.
#include <gtest/gtest.h>

#include "app/platform/log/log_store.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  lumbra::installLogSink(&lumbra::LogStore::instance());
  return RUN_ALL_TESTS();
}
