/*
 * Runs xdotool as a child process for each search and key press, and accepts a window only when
 * the search exits with 0 and prints an id.
 */
#include "support/x_windows.h"

#include "support/spawned_program.h"

namespace lumbra::test {

using namespace std::chrono_literals;

std::string visibleWindow(const std::string& namePattern, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // Recomputed each round, so a retried search gets only what is left of the limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    SpawnedProgram search({"xdotool", "search", "--sync", "--onlyvisible", "--name", namePattern});
    if (!search.waitForExit(left)) return "";
    const std::string& found = search.output();
    std::string id = found.substr(0, found.find('\n'));
    if (search.exitedNormally() && search.exitStatus() == 0 && !id.empty()) return id;
    // The condition never holds, making this a pause between searches.
    waitFor([] { return false; }, 100ms);
  }
  return "";
}

void pressKeysIn(const std::string& windowId, const std::string& keys) {
  SpawnedProgram press({"xdotool", "windowfocus", "--sync", windowId, "key", keys});
  press.waitForExit(30s);
}

}  // namespace lumbra::test
