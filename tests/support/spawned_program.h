// A built program run by a test: its own arguments and environment changes,
// standard output and error in files the test reads while it runs, and an
// exit the test can wait for on the main loop.
//
//   SpawnedProgram shell({binaryDir() + "/runner/Lumbra", "lumbra://course"}, {{"LANGUAGE", "de"}});
//   ASSERT_TRUE(shell.waitForOutput("link received", 30s));
//   shell.waitForExit(30s);
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumbra::test {

// The build tree's root.
std::string binaryDir();

// Iterates the default main context until `done` holds or `limit` passes.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit);

// The whole file, or "" when it cannot be read.
std::string readText(const std::filesystem::path& path);

class SpawnedProgram {
 public:
  // An environment entry with no value (std::nullopt) is removed.
  using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

  explicit SpawnedProgram(std::vector<std::string> argv, const Environment& environment = {});
  // Ends a program still running (SIGKILL) and waits for it.
  ~SpawnedProgram();
  SpawnedProgram(const SpawnedProgram&) = delete;
  SpawnedProgram& operator=(const SpawnedProgram&) = delete;

  bool started() const { return m_process != nullptr; }
  const std::string& startError() const { return m_startError; }
  bool exited() const { return m_exited; }
  bool waitForExit(std::chrono::milliseconds limit);
  // Valid after the exit: whether the program returned from main or called
  // exit(), and with which status.
  bool exitedNormally() const;
  int exitStatus() const;
  // SIGTERM.
  void terminate();
  // `signal`, while the program runs.
  void sendSignal(int signal);

  std::string output() const { return readText(m_stdoutPath); }
  std::string errors() const { return readText(m_stderrPath); }
  // Until standard output holds `text`; false when the program ended first or
  // the limit passed.
  bool waitForOutput(const std::string& text, std::chrono::milliseconds limit);
  bool waitForErrors(const std::string& text, std::chrono::milliseconds limit);

 private:
  static void onExit(GObject* source, GAsyncResult* result, gpointer self);

  GSubprocess* m_process = nullptr;
  std::filesystem::path m_stdoutPath;
  std::filesystem::path m_stderrPath;
  std::string m_startError;
  bool m_exited = false;
};

}  // namespace lumbra::test
