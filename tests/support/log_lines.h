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

// Every line in the log files, flushed to disk first and decrypted, in day
// and file order, without its time stamp: "TAG [LVL] message". Initialises
// the CryptoService and the LogStore when they are not yet.
std::vector<std::string> loggedLines();

// The logged lines that start with `prefix`.
std::vector<std::string> loggedLinesStartingWith(std::string_view prefix);

// How often `line` ("TAG [LVL] message") has been logged so far.
//   int before = timesLogged("DevSecurity [INF] Display count: 2");
int timesLogged(const std::string& line);

// The lines logged while a test runs:
//   LogCapture log;
//   doSomething();
//   EXPECT_THAT(log.lines(), Contains("PaymentWebView [INF] ..."));
class LogCapture {
 public:
  LogCapture() { clear(); }
  // Lines logged since construction or the last clear().
  std::vector<std::string> lines();
  // Forgets what has been logged so far.
  void clear();

 private:
  std::size_t m_start = 0;
};

}  // namespace lumbra::testing
