// The program's command line: --help, --version and any number of links.
//
// GApplication parses it (so a second start forwards what is left, the
// links, to the first copy), but it ends an unknown option with status 1
// and a one-line message. The conventions here are those of other command-line
// programs: the usage on standard error and status 2, which check() applies
// before GApplication sees the command line.
#pragma once

#include <gio/gio.h>

#include <optional>

namespace lumbra::runner {

class CommandLine {
 public:
  static constexpr int kUsageStatus = 2;
  static constexpr const char* kVersionOption = "version";

  // Gives `application` the program's options, summary and usage line.
  static void describeTo(GApplication* application);
  // The exit status when the command line cannot be run (an unknown option,
  // a missing value); nothing when GApplication may take it.
  static std::optional<int> check(int argc, char** argv);
  // What --version prints: "Lumbra 1.0.0 (build 1)".
  static void printVersion();
};

}  // namespace lumbra::runner
