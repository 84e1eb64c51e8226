// Folders are layers: a file includes only its own folder and the folders
// its folder uses (allowed_edges.txt), directly or through them. This reads
// every quoted #include of the product's sources and names each one that
// runs sideways or upward, with file and line.
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

const fs::path kRoot = LUMBRA_SOURCE_DIR;
// The product's source roots; tests, benchmarks and tools may use anything.
const char* const kProductRoots[] = {"base", "protocol", "toolkit", "webext", "app", "runner"};

using Edges = std::map<std::string, std::set<std::string>>;

Edges readEdges() {
  Edges edges;
  std::ifstream in(kRoot / "tests/unit/layers/allowed_edges.txt");
  std::string line;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::istringstream uses(line.substr(colon + 1));
    std::string folder = line.substr(0, colon), used;
    auto& set = edges[folder];
    while (uses >> used) set.insert(used);
  }
  return edges;
}

// Every folder reachable from `folder` through its uses.
std::set<std::string> reachable(const Edges& edges, const std::string& folder) {
  std::set<std::string> seen;
  std::function<void(const std::string&)> visit = [&](const std::string& f) {
    auto it = edges.find(f);
    if (it == edges.end()) return;
    for (const auto& used : it->second)
      if (seen.insert(used).second) visit(used);
  };
  visit(folder);
  return seen;
}

// The folder a file belongs to: its directory below the root, where the
// table names it; the generated settings live under "lumbra/".
std::string folderOf(const std::string& relative) { return fs::path(relative).parent_path().generic_string(); }

}  // namespace

TEST(Layering, EdgesFormNoCycle) {
  const Edges edges = readEdges();
  ASSERT_GT(edges.size(), 10u) << "allowed_edges.txt not found or empty";
  for (const auto& [folder, uses] : edges) {
    EXPECT_FALSE(reachable(edges, folder).count(folder)) << folder << " reaches itself";
    for (const auto& used : uses) EXPECT_TRUE(edges.count(used)) << folder << " uses unknown folder " << used;
  }
}

TEST(Layering, EveryIncludeRunsDownward) {
  const Edges edges = readEdges();
  const std::regex include(R"re(^\s*#\s*include\s+"([^"]+)")re");
  std::vector<std::string> wrong;
  int checked = 0;
  for (const char* root : kProductRoots) {
    for (const auto& entry : fs::recursive_directory_iterator(kRoot / root)) {
      const auto ext = entry.path().extension();
      if (!entry.is_regular_file() || (ext != ".h" && ext != ".cc")) continue;
      const std::string file = fs::relative(entry.path(), kRoot).generic_string();
      const std::string from = folderOf(file);
      if (!edges.count(from)) {
        wrong.push_back(file + ": folder " + from + " is not in allowed_edges.txt");
        continue;
      }
      const auto allowed = reachable(edges, from);
      std::ifstream in(entry.path());
      std::string line;
      for (int number = 1; std::getline(in, line); ++number) {
        std::smatch match;
        if (!std::regex_search(line, match, include)) continue;
        const std::string target = match[1];
        const std::string to = folderOf(target);
        // Only paths into the tree count ("base/json.h", "lumbra/build_settings.h").
        if (to.empty() || (!fs::exists(kRoot / target) && to != "lumbra")) continue;
        ++checked;
        if (to != from && !allowed.count(to))
          wrong.push_back(file + ":" + std::to_string(number) + ": " + from + " may not include " + target);
      }
    }
  }
  EXPECT_GT(checked, 100);
  std::string report;
  for (const auto& w : wrong) report += "\n  " + w;
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " includes break the layering:" << report;
}
