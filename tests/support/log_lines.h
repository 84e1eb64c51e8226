// What a test logged, read back from the encrypted log files on disk.
//
//   startFreshLog();            // in SetUp, after the store's directory is reset
//   ... code under test ...
//   EXPECT_THAT(loggedLines(), Contains("App [DBG] GlobalStateService: GET ..."));
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lumbra::testing {

// Forgets earlier lines and files and starts the LogStore anew (the
// CryptoService must be initialised).
void startFreshLog();

// Every line written since startFreshLog(), flushed to disk and decrypted,
// without its time stamp: "TAG [LVL] message".
std::vector<std::string> loggedLines();

// The logged lines that start with `prefix`.
std::vector<std::string> loggedLinesStartingWith(std::string_view prefix);

}  // namespace lumbra::testing
