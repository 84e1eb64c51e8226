// Programs started for the web application: a command whose output is
// collected, and a detached program that outlives the shell. Both run exactly
// the program named, with separate argument strings, never through a shell.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "toolkit/async/task.h"

namespace lumbra {

struct CommandOutput {
  int exitCode = 0;  // the exit status, or minus the signal that ended the child
  std::string standardOutput;
  std::string standardError;
};

// Starts `program` (looked up in PATH when it holds no "/") in the shell's
// working directory and environment, standard input on /dev/null, and waits for it
// without blocking the loop. Throws std::runtime_error when it cannot start.
async::Task<CommandOutput> runCommand(std::string program, std::vector<std::string> arguments);

// Starts the program at `path` in a session of its own, standard streams on
// /dev/null, no descriptors of the shell inherited, not waited for. Answers
// its process id. Throws std::runtime_error when it cannot start.
std::int64_t spawnDetached(const std::string& path, const std::vector<std::string>& arguments);

// Child output as UTF-8 text: decoded from the locale's encoding where that
// is not UTF-8, invalid sequences replaced.
std::string decodeChildOutput(const std::string& bytes);

}  // namespace lumbra
