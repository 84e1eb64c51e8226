// Runs a real program (minisign, openssl) for interoperability tests: no
// shell, arguments as given, standard input empty, standard output collected.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Starts a child process, collects its standard output through a pipe and waits for its exit code.
// Small helpers beside it read and write whole files and prepare empty directories for the
// programs to work in.
extern char** environ;

namespace lumbra::testing {

struct ProgramRun {
  // Stays -1 when the pipe or the process cannot be created, and is also -1 when a signal ended
  // the program.
  int exitCode = -1;
  std::string output;
};

// args must not be empty. Its first entry is used as the path of the program, without a search
// through PATH.
inline ProgramRun runProgram(const std::vector<std::string>& args) {
  ProgramRun run;
  int out[2];
  if (::pipe(out) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  // posix_spawn() finds the end of the arguments by this null pointer.
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // The parent's write end is closed by now, so read() reports the end once the child's side is
  // closed too. Reading comes before waitpid(), since a child that fills the pipe would otherwise
  // block while the parent waits for it.
  if (rc == 0) {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) run.output.append(buf, static_cast<std::size_t>(n));
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  ::close(out[0]);
  return run;
}

inline std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeText(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(text.size()));
}

// A fresh directory under the test's own TMPDIR.
inline std::filesystem::path freshDirectory(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() / name;
  // Removes what an earlier run may have left under the same name.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace lumbra::testing
