// Bridge calls from the page, through the dispatcher and the program's own
// action table (buildActionTable), in both forms a page sends: the argument
// list as the web process delivers it (decodeArguments, whose first argument
// may be the message object) and the message as JSON text in a string.
//
// The services are the program's own (AppServices, built as the tests' root
// builds them) on the scratch directory; only the platform's edges are
// replaced. No program is connected to the native channels, so those calls
// answer "not available"; EXIT_APP ends nothing (its ProcessExit only counts).
// The rows that would leave the process are not in the fuzzed table:
//
//   SHELL_HTTP_REQUEST, DOWNLOAD_FILE,   the network: the bridge's HTTP client
//   DOWNLOAD_TO_PATH,                    has no fake edge, and the fuzzer would
//   SAVE_FILE_TO_DOWNLOADS,              send real requests (and open the save
//   FETCH_DECRYPTED_SEGMENT              dialog) wherever its URLs point
//   RUN_COMMAND, SPAWN_DETACHED_PROCESS  they run programs
//   EXTRACT_ZIP, LIST_DIR                they take any path on the machine:
//                                        EXTRACT_ZIP first removes the
//                                        destination, LIST_DIR walks "/"; the
//                                        zip engine has a target of its own
//
// "%APPDIR%" in an input stands for the application directory, so that the
// fuzzer can name places inside it (a download root, a path to delete).
//
// Checked on every input:
// - a caller of another origin gets null (or a parse rejection) and changes
//   nothing: no callback, no script, nothing on disk;
// - nothing is written outside the application directory and the temporary
//   directory (SandboxWatch on the scratch directory);
// - every answer encodes to JSON as the reply does.
// Between inputs the application directory is emptied, the download root
// reloaded and the stream sessions dropped, so that what an input finds on
// disk and in the store is the same every time and a crash reproduces from
// its input alone. (The link, push and window-chrome services keep their
// small state: it changes answers, not where a call can go.)
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/actions/stream_actions.h"
#include "app/actions/system_actions.h"
#include "app/bridge/action_table.h"
#include "app/bridge/bridge_handler.h"
#include "app/device/process_exit.h"
#include "app/entry/action_registry.h"
#include "app/entry/app_services.h"
#include "app/platform/crypto/stream_sessions.h"
#include "base/platform_dirs.h"
#include "base/utf8.h"
#include "fuzz/support/sandbox_watch.h"
#include "fuzz/support/scratch.h"
#include "support/fake_bridge_page.h"
#include "toolkit/async/run.h"
#include "toolkit/webview/message_limits.h"

namespace {

using namespace lumbra;
namespace fuzzing = lumbra::fuzzing;

constexpr const char* kOwnFrame = "https://localhost:4443/sdk/demo/index.html";
constexpr const char* kForeignFrame = "https://evil.example/index.html";
constexpr std::string_view kAppDirToken = "%APPDIR%";

const BridgeAction kLeftOut[] = {
    BridgeAction::shellHttpRequest,    BridgeAction::downloadFile, BridgeAction::downloadToPath,
    BridgeAction::saveFileToDownloads, BridgeAction::runCommand,   BridgeAction::spawnDetachedProcess,
    BridgeAction::extractZip,          BridgeAction::listDir,      BridgeAction::fetchDecryptedSegment,
};

bool isStreamAction(BridgeAction action) {
  return action == BridgeAction::initStream || action == BridgeAction::disposeStream ||
         action == BridgeAction::decryptSegment || action == BridgeAction::fetchDecryptedSegment;
}

bool leftOut(BridgeAction action) {
  for (BridgeAction a : kLeftOut)
    if (a == action) return true;
  return false;
}

struct Counts {
  int ready = 0;
  int navigations = 0;
  int closes = 0;
  int errors = 0;
  int exits = 0;
  bool operator==(const Counts&) const = default;
};

class Harness {
 public:
  Harness()
      : m_services(new AppServices(LocalIdentity::generate())),
        m_exit([]() -> async::Task<void> { co_return; }, [this](int) { ++m_counts.exits; }),
        m_appDir(appSupportDir()),
        m_outside(fuzzing::scratchDir(), {m_appDir, tempDir()}) {
    async::runUntilDone(m_services->crypto.init());
    async::runUntilDone(m_services->storage.init());
    m_services->links.start();
    newHandler();
    // Something beside the application directory that no input may touch.
    fuzzing::writeFile(m_appDir.parent_path() / "neighbour" / "keep.txt", "not the application's");
    fuzzing::writeFile(fuzzing::scratchDir() / "home" / "keep.txt", "the user's");
    m_outside.begin();
  }

  void run(std::string text) {
    for (auto at = text.find(kAppDirToken); at != std::string::npos; at = text.find(kAppDirToken, at))
      text.replace(at, kAppDirToken.size(), m_appDir.string());

    webview::DecodedArguments decoded = webview::decodeArguments(text, webview::MessageLimits{});
    const bool asText = isValidUtf8(text);
    if (decoded.rejection && !asText) return;

    checkForeignCallerChangesNothing(decoded, text, asText);
    if (!decoded.rejection) dispatch(std::move(decoded.args), BridgeCaller::documentAt(kOwnFrame));
    if (asText) dispatch(Json::array({std::move(text)}), BridgeCaller::documentAt(kOwnFrame));

    m_outside.check("a bridge call");
    reset();
  }

 private:
  // A handler as the bridge wiring makes one per web view, on the program's
  // table without the rows that would leave the process, with EXIT_APP bound
  // to a ProcessExit that ends nothing and the stream actions to fresh
  // sessions.
  void newHandler() {
    m_streams = std::make_unique<StreamSessions>();
    ActionTableBuilder own;
    registerSystemActions(own, {m_services->chrome, m_services->links, m_exit, {}});
    registerStreamActions(own, {*m_streams, m_services->storage});
    const auto ownTable = own.build();

    const auto programTable = buildActionTable(*m_services);
    std::vector<ActionRow> rows;
    for (const ActionRow& row : programTable->rows()) {
      if (leftOut(row.action)) continue;
      if (row.action != BridgeAction::exitApp && !isStreamAction(row.action)) {
        rows.push_back(row);
      } else if (const ActionRow* replacement = ownTable->find(bridgeActionName(row.action))) {
        rows.push_back(*replacement);
      } else {
        std::abort();
      }
    }
    m_handler = BridgeHandler::create(
        m_page,
        BridgeCallbacks{[this] { ++m_counts.ready; }, [this](const Json&) { ++m_counts.navigations; },
                        [this](std::optional<std::string>) { ++m_counts.closes; },
                        [this](const std::string&) { ++m_counts.errors; }},
        std::make_shared<const ActionTable>(std::move(rows)));
  }

  static Json answerTo(BridgeHandler& handler, Json args, BridgeCaller caller, bool& rejected) {
    try {
      return async::runUntilDone(handler.dispatch(std::move(args), std::move(caller)));
    } catch (const std::exception&) {
      // A rejection of the page's promise: an allowed answer to bad input.
      rejected = true;
    }
    return nullptr;
  }

  void dispatch(Json args, BridgeCaller caller) {
    bool rejected = false;
    Json answer = answerTo(*m_handler, std::move(args), std::move(caller), rejected);
    // As the reply sends it (toolkit/webview/reply.cc).
    (void)answer.dump(-1, ' ', false, Json::error_handler_t::replace);
  }

  void checkForeignCallerChangesNothing(const webview::DecodedArguments& decoded, const std::string& text,
                                        bool asText) {
    fuzzing::SandboxWatch appDir(m_appDir, {});
    appDir.begin();
    const Counts before = m_counts;
    const std::size_t scripts = m_page->scripts.size();
    auto foreign = [&](Json args) {
      bool rejected = false;
      Json answer = answerTo(*m_handler, std::move(args), BridgeCaller::documentAt(kForeignFrame), rejected);
      if (!answer.is_null()) {
        std::fprintf(stderr, "\na caller of another origin got an answer: %s\n",
                     answer.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
        std::abort();
      }
    };
    if (!decoded.rejection) foreign(decoded.args);
    if (asText) foreign(Json::array({text}));
    if (!(m_counts == before) || m_page->scripts.size() != scripts) {
      std::fprintf(stderr, "\na caller of another origin reached the page's callbacks\n");
      std::abort();
    }
    appDir.check("a caller of another origin");
  }

  void reset() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(m_appDir, ec)) fs::remove_all(entry.path(), ec);
    for (const auto& entry : fs::directory_iterator(tempDir(), ec)) fs::remove_all(entry.path(), ec);
    for (StorageArea area :
         {StorageArea::Global, StorageArea::Projects, StorageArea::StaticSdkAssets, StorageArea::DownloadedFiles})
      fs::create_directories(m_services->storage.areaDir(area));
    // The record is gone: the download root goes back to the default.
    async::runUntilDone(m_services->storage.loadDownloadRoot());
    m_page->scripts.clear();
    newHandler();
  }

  // Never freed, like the program's: pending work may still reach them.
  AppServices* m_services;
  ProcessExit m_exit;
  std::unique_ptr<StreamSessions> m_streams;
  Counts m_counts;
  fs::path m_appDir;
  fuzzing::SandboxWatch m_outside;
  std::shared_ptr<lumbra::testing::FakeBridgePage> m_page = std::make_shared<lumbra::testing::FakeBridgePage>();
  std::shared_ptr<BridgeHandler> m_handler;
};

Harness* g_harness = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  lumbra::fuzzing::scratchDir();
  g_harness = new Harness();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  g_harness->run(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
