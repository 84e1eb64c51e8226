// The log lines written while a test runs, read back from the log files:
//
//   LogCapture log;
//   doSomething();
//   EXPECT_THAT(log.lines(), Contains("PaymentWebView [INF] Payment flow complete → vl_pay_status=failed"));
//
// Initialises the CryptoService and the LogStore on first use.
#pragma once

#include <string>
#include <vector>

namespace lumbra::testing {

class LogCapture {
 public:
  LogCapture();
  // Lines logged since construction (or the last clear()), each without its
  // time: "TAG [LVL] message".
  std::vector<std::string> lines();
  // Forgets what has been logged so far.
  void clear();

 private:
  static std::string allText();
  std::size_t m_start = 0;
};

}  // namespace lumbra::testing
