// What RUN_COMMAND costs beyond starting the program itself: the whole action
// through the dispatcher (GSubprocess, output collected on the loop) against
// GLib's blocking spawn of the same program with its output captured.
#include <glib.h>

#include <benchmark/benchmark.h>

#include "app/bridge/bridge_handler.h"
#include "app/entry/action_registry.h"
#include "app/entry/app_services.h"
#include "toolkit/async/run.h"

using namespace lumbra;

namespace {

// The services as the program makes them (never freed, like the program's).
AppServices& services() {
  static auto* s = new AppServices(LocalIdentity::generate());
  return *s;
}

class Page : public BridgePage {
 public:
  void evaluateJavaScript(const std::string&) override {}
  std::optional<std::string> contentOrigin() const override { return "https://localhost:4443"; }
};

void BM_RunCommandAction(benchmark::State& state) {
  auto page = std::make_shared<Page>();
  auto handler = BridgeHandler::create(page, {}, buildActionTable(services()));
  const Json args =
      Json::array({Json{{"action", "RUN_COMMAND"}, {"payload", {{"command", "/bin/echo"}, {"args", {"x"}}}}}});
  for (auto _ : state) {
    Json answer = async::runUntilDone(handler->dispatch(args, BridgeCaller::documentAt("https://localhost:4443/sdk/")));
    if (answer["stdout"] != "x\n") state.SkipWithError("unexpected answer");
  }
}
BENCHMARK(BM_RunCommandAction)->Unit(benchmark::kMicrosecond);

void BM_BlockingSpawnBaseline(benchmark::State& state) {
  const char* argv[] = {"/bin/echo", "x", nullptr};
  for (auto _ : state) {
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = 0;
    if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err,
                      &status, nullptr))
      state.SkipWithError("spawn failed");
    g_free(out);
    g_free(err);
  }
}
BENCHMARK(BM_BlockingSpawnBaseline)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
