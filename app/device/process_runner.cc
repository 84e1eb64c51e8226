/*
 * Starts child programs in two ways: runCommand goes through GSubprocess, collects both output
 * pipes and resumes its coroutine from a GIO callback, while spawnDetached uses posix_spawn and
 * returns without waiting for the program to end. Both build their argument vector with argvOf,
 * whose pointers borrow from the caller's strings. Captured output is turned into valid UTF-8
 * before it is returned.
 */
#include "app/device/process_runner.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "base/utf8.h"
#include "toolkit/async/completer.h"
#include "toolkit/gobject/gref.h"

// POSIX leaves this declaration to the program; spawnDetached passes it on so that the child gets
// the shell's environment.
extern char** environ;

namespace lumbra {

namespace {

// The pointers are valid while program and arguments live unchanged. The two extra slots hold
// argv[0] and the closing null: three arguments make five entries.
std::vector<char*> argvOf(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

std::string bytesText(GBytes* bytes) {
  if (!bytes) return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  return std::string(data ? data : "", size);
}

struct Communication {
  std::string out;
  std::string err;
  // Non-empty marks a failed read; runCommand then throws it as the error text.
  std::string failure;
};

void communicated(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes ownership of the completer that runCommand allocated, so it is freed on return.
  std::unique_ptr<async::Completer<Communication>> done(static_cast<async::Completer<Communication>*>(data));
  GBytes* out = nullptr;
  GBytes* err = nullptr;
  GError* error = nullptr;
  Communication c;
  if (g_subprocess_communicate_finish(G_SUBPROCESS(source), result, &out, &err, &error)) {
    c.out = bytesText(out);
    c.err = bytesText(err);
  } else {
    c.failure = error ? error->message : "the command's output could not be read";
  }
  g_clear_error(&error);
  if (out) g_bytes_unref(out);
  if (err) g_bytes_unref(err);
  done->resolve(std::move(c));
}

// Runs from GLib's default main loop. GLib has already collected the exit status by then, so
// closing the pid is all that remains.
void reapDetached(GPid pid, gint, gpointer) { g_spawn_close_pid(pid); }

// posix_spawn's attributes and file actions, released on every path.
struct SpawnSetup {
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

}  // namespace

std::string decodeChildOutput(const std::string& bytes) {
  const char* charset = nullptr;
  std::string text = bytes;
  // g_get_charset returns true when the locale is already UTF-8. If the conversion fails, the raw
  // bytes stay in text and makeValidUtf8 deals with them.
  if (!g_get_charset(&charset)) {
    gsize written = 0;
    if (gchar* converted =
            g_convert(bytes.data(), static_cast<gssize>(bytes.size()), "UTF-8", charset, nullptr, &written, nullptr)) {
      text.assign(converted, written);
      g_free(converted);
    }
  }
  return makeValidUtf8(text);
}

async::Task<CommandOutput> runCommand(std::string program, std::vector<std::string> arguments) {
  // The parameters are held by value in the coroutine frame, so these pointers stay valid across
  // the suspension below.
  std::vector<char*> argv = argvOf(program, arguments);
  GError* error = nullptr;
  // Standard input stays /dev/null (GSubprocess's default), so a child that
  // reads it sees the end instead of waiting on the shell's terminal.
  auto child = gobject::GRef<GSubprocess>::adopt(g_subprocess_newv(
      argv.data(), static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE),
      &error));
  if (!child) {
    std::string text = error ? error->message : "the command could not be started";
    g_clear_error(&error);
    throw std::runtime_error(text);
  }
  async::Completer<Communication> done;
  // GLib reads both pipes together, so a child that fills one while the other is idle does not
  // stall. Completion also means that the child has ended, which the status queries below require.
  g_subprocess_communicate_async(child.get(), nullptr, nullptr, &communicated,
                                 new async::Completer<Communication>(done));
  Communication c = co_await done.wait();
  if (!c.failure.empty()) throw std::runtime_error(c.failure);

  CommandOutput output;
  if (g_subprocess_get_if_exited(child.get())) {
    output.exitCode = g_subprocess_get_exit_status(child.get());
  } else if (g_subprocess_get_if_signaled(child.get())) {
    // A child killed by signal 9 gives -9; a normal exit with status 3 gives 3.
    output.exitCode = -g_subprocess_get_term_sig(child.get());
  }
  output.standardOutput = decodeChildOutput(c.out);
  output.standardError = decodeChildOutput(c.err);
  co_return output;
}

std::int64_t spawnDetached(const std::string& path, const std::vector<std::string>& arguments) {
  std::vector<char*> argv = argvOf(path, arguments);
  SpawnSetup setup;
  // A session of its own: no controlling terminal, and nothing sent to the
  // shell's process group reaches it.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // Blocked and ignored signals survive exec, so the mask is emptied and the signals are reset to
  // their defaults; otherwise the program would inherit the shell's choices.
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setsigdefault(&setup.attributes, &all);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
  // The shell's sockets (the local server's among them) must not live on in
  // a program that outlives it.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

  pid_t pid = 0;
  // posix_spawn does not search PATH, and it returns the error number instead of setting errno,
  // hence strerror(rc).
  int rc = posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
  if (rc != 0) throw std::runtime_error("Failed to start " + path + ": " + std::strerror(rc));
  // Reaped when it ends, so that it leaves no zombie behind while the shell runs.
  g_child_watch_add(pid, &reapDetached, nullptr);
  return pid;
}

}  // namespace lumbra
