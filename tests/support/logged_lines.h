// Which lines have reached the log, read back from the encrypted log files.
//
//   int before = lumbra::testing::timesLogged("DevSecurity [INF] Display count: 2");
//   ... the action ...
//   EXPECT_EQ(lumbra::testing::timesLogged("DevSecurity [INF] Display count: 2"), before + 1);
#pragma once

#include <string>

namespace lumbra::testing {

// How often `line` (a whole log line after its time stamp: tag, level code
// and message) has been logged so far in this process. Initialises the
// cipher and the log store when needed and flushes the buffer first.
int timesLogged(const std::string& line);

}  // namespace lumbra::testing
