/*
 * A child process is started with its output sent to files, and its exit is learned from a GLib
 * callback. That callback needs the main context to be iterated, which waitFor() does, so m_exited
 * does not change while a test merely polls exited(). The other waits are conditions handed to
 * waitFor(), and the output waits reread the whole file at each check.
 */
#include "support/spawned_program.h"

#include <glib/gstdio.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <sstream>

namespace lumbra::test {

namespace fs = std::filesystem;

std::string binaryDir() { return LUMBRA_BINARY_DIR; }

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the deadline, so one that comes true during the last 20 ms
  // sleep still counts.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(20'000);
  }
  return true;
}

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

SpawnedProgram::SpawnedProgram(std::vector<std::string> argv, const Environment& environment) {
  // Numbers the files so that two runs of one program do not share them: "Lumbra-0.out", then
  // "Lumbra-1.out".
  static std::atomic<int> counter{0};
  const std::string stem = fs::path(argv.at(0)).filename().string() + "-" + std::to_string(counter++);
  m_stdoutPath = fs::path(g_get_tmp_dir()) / (stem + ".out");
  m_stderrPath = fs::path(g_get_tmp_dir()) / (stem + ".err");

  GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
  g_subprocess_launcher_set_stdout_file_path(launcher, m_stdoutPath.c_str());
  g_subprocess_launcher_set_stderr_file_path(launcher, m_stderrPath.c_str());
  for (const auto& [name, value] : environment) {
    if (value) {
      g_subprocess_launcher_setenv(launcher, name.c_str(), value->c_str(), TRUE);
    } else {
      g_subprocess_launcher_unsetenv(launcher, name.c_str());
    }
  }
  std::vector<const char*> raw;
  // The pointers borrow from argv, which must stay unchanged until the spawn call.
  for (const std::string& arg : argv) raw.push_back(arg.c_str());
  raw.push_back(nullptr);
  GError* error = nullptr;
  m_process = g_subprocess_launcher_spawnv(launcher, raw.data(), &error);
  g_object_unref(launcher);
  if (!m_process) {
    m_startError = error->message;
    g_clear_error(&error);
    // A program that never started counts as exited, so later waits return at once.
    m_exited = true;
    return;
  }
  // The callback keeps a bare `this`, which is why the destructor kills a running program and
  // waits for onExit.
  g_subprocess_wait_async(m_process, nullptr, &SpawnedProgram::onExit, this);
}

SpawnedProgram::~SpawnedProgram() {
  if (m_process && !m_exited) {
    g_subprocess_force_exit(m_process);
    waitForExit(std::chrono::seconds(10));
  }
  if (m_process) g_object_unref(m_process);
}

void SpawnedProgram::onExit(GObject*, GAsyncResult*, gpointer self) {
  static_cast<SpawnedProgram*>(self)->m_exited = true;
}

bool SpawnedProgram::waitForExit(std::chrono::milliseconds limit) {
  return waitFor([this] { return m_exited; }, limit);
}

bool SpawnedProgram::exitedNormally() const { return m_process && g_subprocess_get_if_exited(m_process); }

// GLib defines the status only for a normal exit, so check exitedNormally() first. -1 means the
// program never started.
int SpawnedProgram::exitStatus() const { return m_process ? g_subprocess_get_exit_status(m_process) : -1; }

void SpawnedProgram::terminate() { sendSignal(SIGTERM); }

void SpawnedProgram::sendSignal(int signal) {
  if (m_process && !m_exited) g_subprocess_send_signal(m_process, signal);
}

bool SpawnedProgram::waitForOutput(const std::string& text, std::chrono::milliseconds limit) {
  waitFor([&] { return m_exited || output().find(text) != std::string::npos; }, limit);
  // Reading once more decides the result: text written just before the exit is still found.
  return output().find(text) != std::string::npos;
}

bool SpawnedProgram::waitForErrors(const std::string& text, std::chrono::milliseconds limit) {
  waitFor([&] { return m_exited || errors().find(text) != std::string::npos; }, limit);
  return errors().find(text) != std::string::npos;
}

}  // namespace lumbra::test
