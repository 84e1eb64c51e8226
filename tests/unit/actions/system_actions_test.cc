// Window, system-interface, launch and process actions through the
// dispatcher, against a fake program end of the native channels.
#include "app/actions/system_actions.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/bridge/bridge_handler.h"
#include "app/device/process_exit.h"
#include "app/device/process_runner.h"
#include "app/device/system_chrome.h"
#include "app/shell/app_shell.h"
#include "app/store/app_link_service.h"
#include "lumbra/build_settings.h"
#include "protocol/channel_names.h"
#include "support/fake_bridge_page.h"
#include "support/fake_runner.h"
#include "support/log_lines.h"
#include "support/test_services.h"
#include "toolkit/async/run.h"

using namespace lumbra;
using lumbra::testing::FakeBridgePage;
using lumbra::testing::timesLogged;
namespace fs = std::filesystem;
namespace names = lumbra::channels::names;

namespace {

// Address of the sending document for every message in this file.
constexpr const char* kFrame = "https://localhost:4443/sdk/demo/index.html";
const std::string kWakelock(names::wakelock::kChannel);
const std::string kLauncher(names::url_launcher::kChannel);
const std::string kReview(names::review::kChannel);

// The answer the dispatcher gives the page for a failed action.
Json failure(const std::string& text) { return Json{{"success", false}, {"error", text}}; }

// An executable shell script in the test's own temporary directory.
fs::path script(const std::string& name, const std::string& body) {
  fs::path path = fs::path(g_get_tmp_dir()) / name;
  // The temporary stream closes here, before the script is run. Linux refuses to execute a file
  // that is still open for writing.
  std::ofstream(path) << "#!/bin/sh\n" << body;
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

// Gives an empty string if the file cannot be opened.
std::string readText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

class SystemActions : public ::testing::Test {
 protected:
  std::shared_ptr<const ActionTable> systemActions() {
    ActionTableBuilder builder;
    // The shell is handed over as a function, so an action sees the shell as it is when the action
    // runs. A test can mount one after the handler has been created.
    registerSystemActions(builder, {chrome, lumbra::testing::services().links, exit, [this] { return shell; }});
    return builder.build();
  }
  // An absent payload leaves the key out of the message, while any Json given here is sent as it
  // is, even a bare string.
  Json call(const std::shared_ptr<BridgeHandler>& h, const char* action, std::optional<Json> payload = std::nullopt) {
    Json message{{"action", action}};
    if (payload) message["payload"] = *payload;
    return async::runUntilDone(h->dispatch(Json::array({message}), BridgeCaller::documentAt(kFrame)));
  }
  Json call(const char* action, std::optional<Json> payload = std::nullopt) {
    return call(handler, action, std::move(payload));
  }

  lumbra::testing::FakeRunner runner;
  SystemChrome chrome;
  // What ends the process: the codes it was asked to end with.
  std::vector<int> exits;
  // Notes the code and returns, so the test process lives on and several exits can be observed in
  // order.
  ProcessExit exit{{}, [this](int code) { exits.push_back(code); }};
  // The shell on screen, if any.
  std::shared_ptr<AppShell> shell;
  std::shared_ptr<FakeBridgePage> page = std::make_shared<FakeBridgePage>();
  // Initialised last, since its actions refer to the members above.
  std::shared_ptr<BridgeHandler> handler = BridgeHandler::create(page, {}, systemActions());
};

// A clear answer from the runner decides "success". A channel error or a missing method gives a
// plain false without error text, and only the log tells them apart. An answer that is not a
// boolean is treated as a failed action.
TEST_F(SystemActions, WakelockAnswersAndLogsEachOutcome) {
  // What the program's end of the channel does: give the value in the row, report an error, or
  // have no such method.
  enum class Runner { Answers, Fails, Missing };
  const struct {
    const char* action;
    const char* method;
    Runner runnerDoes;
    channels::ChannelValue value;
    Json expected;
    std::string line;
  } cases[] = {
      {"ENABLE_WAKELOCK",
       "enableWakelock",
       Runner::Answers,
       true,
       {{"success", true}},
       "Wakelock [OK ] Wakelock enabled (result=true)"},
      {"ENABLE_WAKELOCK",
       "enableWakelock",
       Runner::Answers,
       false,
       {{"success", false}},
       "Wakelock [OK ] Wakelock enabled (result=false)"},
      {"ENABLE_WAKELOCK",
       "enableWakelock",
       Runner::Fails,
       {},
       {{"success", false}},
       "Wakelock [ERR] Failed to enable wakelock: inhibit: no session"},
      {"ENABLE_WAKELOCK",
       "enableWakelock",
       Runner::Missing,
       {},
       {{"success", false}},
       "Wakelock [WRN] wakelock_channel not available on this platform"},
      {"ENABLE_WAKELOCK", "enableWakelock", Runner::Answers, "yes",
       failure("wakelock_channel.enableWakelock answered \"yes\""),
       "Bridge [ERR] ENABLE_WAKELOCK: wakelock_channel.enableWakelock answered \"yes\""},
      {"DISABLE_WAKELOCK",
       "disableWakelock",
       Runner::Answers,
       true,
       {{"success", true}},
       "Wakelock [INF] Wakelock disabled (result=true)"},
      {"DISABLE_WAKELOCK",
       "disableWakelock",
       Runner::Fails,
       {},
       {{"success", false}},
       "Wakelock [ERR] Failed to disable wakelock: inhibit: no session"},
      {"DISABLE_WAKELOCK",
       "disableWakelock",
       Runner::Missing,
       {},
       {{"success", false}},
       "Wakelock [WRN] wakelock_channel not available on this platform"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Sets the method up anew for each row, so nothing carries over from the row before.
    switch (c.runnerDoes) {
      case Runner::Answers: runner.answer(kWakelock, c.method, c.value); break;
      case Runner::Fails: runner.fail(kWakelock, c.method, "inhibit", "no session"); break;
      case Runner::Missing: runner.remove(kWakelock, c.method); break;
    }
    int before = timesLogged(c.line);
    EXPECT_EQ(call(c.action), c.expected);
    // Exactly one new line for each call.
    EXPECT_EQ(timesLogged(c.line), before + 1);
  }
}

// A payload that is absent or no object is told apart from an object without a command, and wrong
// types are named by key.
TEST_F(SystemActions, RunCommandChecksItsPayload) {
  const struct {
    std::optional<Json> payload;
    Json expected;
  } cases[] = {
      {std::nullopt, failure("Missing payload with command")},
      {Json("ls"), failure("Missing payload with command")},
      {Json::object(), failure("Missing \"command\" in payload")},
      {Json{{"command", ""}}, failure("Missing \"command\" in payload")},
      {Json{{"command", 5}}, failure("\"command\" must be a string")},
      {Json{{"command", "true"}, {"args", "-x"}}, failure("\"args\" must be a list of strings")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(call("RUN_COMMAND", c.payload), c.expected) << c.payload.value_or("absent").dump();
}

// The command is a program and the arguments are passed to it unchanged; no shell comes in
// between.
TEST_F(SystemActions, RunCommandRunsExactlyTheProgramNamed) {
  // Prints its first two arguments, writes to the error stream and ends with code 3. The space in
  // the file name shows that the command is not split at blanks.
  fs::path tool = script("my tool", "printf 'out:%s|%s\\n' \"$1\" \"$2\"\necho problem >&2\nexit 3\n");
  // "success" means that the program ran, so it is true in spite of exit code 3. "$HOME; rm -rf x"
  // must come back as literal text.
  Json answer = call("RUN_COMMAND", Json{{"command", tool.string()}, {"args", {"a b", "$HOME; rm -rf x"}}});
  EXPECT_EQ(
      answer,
      Json({{"success", true}, {"exitCode", 3}, {"stdout", "out:a b|$HOME; rm -rf x\n"}, {"stderr", "problem\n"}}));

  // A command line is not split or interpreted: no program is called "echo hello".
  Json shellLine = call("RUN_COMMAND", Json{{"command", "echo hello"}});
  EXPECT_EQ(shellLine["success"], false);
  // The reason comes from the system, so only its presence is checked.
  EXPECT_FALSE(shellLine["error"].get<std::string>().empty());
  Json missing = call("RUN_COMMAND", Json{{"command", "/nonexistent/program"}});
  EXPECT_EQ(missing["success"], false);

  // Found through PATH like any program; output that is not UTF-8 still answers text.
  Json bytes = call("RUN_COMMAND", Json{{"command", "printf"}, {"args", {"A\\377B"}}});
  EXPECT_EQ(bytes["exitCode"], 0);
  EXPECT_EQ(bytes["stdout"],
            "A\xEF\xBF\xBD"
            "B");
}

TEST_F(SystemActions, CommandsRunWhileOthersWait) {
  // The first command waits for a file that only the second creates: both can
  // finish only if waiting for a child leaves the loop free.
  fs::path flag = fs::path(g_get_tmp_dir()) / "flag";
  // Polls up to 500 times with a pause of 10 ms, about five seconds. If the commands ran one after
  // the other, it would print "gave-up" and the test would fail without hanging.
  fs::path waiter = script("waiter",
                           "i=0\nwhile [ ! -e \"$1\" ] && [ $i -lt 500 ]; do sleep 0.01; i=$((i+1)); done\n"
                           "[ -e \"$1\" ] && echo seen || echo gave-up\n");
  // Sized in advance, because the coroutines keep pointers to the elements and growing the vector
  // would move them.
  std::vector<Json> answers(2);
  // Takes everything as parameters by value and captures nothing. Parameters are kept in the
  // coroutine's own frame, whereas captures would live only as long as the lambda object.
  auto run = [](std::shared_ptr<BridgeHandler> h, Json message, Json* out) -> async::Task<void> {
    Json args = Json::array();
    args.push_back(std::move(message));
    BridgeCaller caller = BridgeCaller::documentAt(kFrame);
    *out = co_await h->dispatch(std::move(args), std::move(caller));
  };
  std::vector<async::Task<void>> both;
  both.push_back(run(
      handler, Json{{"action", "RUN_COMMAND"}, {"payload", {{"command", waiter.string()}, {"args", {flag.string()}}}}},
      &answers[0]));
  both.push_back(run(handler,
                     Json{{"action", "RUN_COMMAND"}, {"payload", {{"command", "touch"}, {"args", {flag.string()}}}}},
                     &answers[1]));
  // Both commands are driven by the same loop until each has answered.
  async::runUntilDone(async::whenAll(std::move(both)));
  EXPECT_EQ(answers[0]["stdout"], "seen\n");
  EXPECT_EQ(answers[1]["exitCode"], 0);
}

// A missing path, a file that does not exist and a directory are all refused before a process is
// started. The arguments must be strings, so the number 1 is an error.
TEST_F(SystemActions, SpawnDetachedChecksThePath) {
  EXPECT_EQ(call("SPAWN_DETACHED_PROCESS", Json::object()), failure("Missing \"exePath\" in payload"));
  EXPECT_EQ(call("SPAWN_DETACHED_PROCESS", Json{{"exePath", "/no/such/program"}}),
            failure("Executable not found: /no/such/program"));
  EXPECT_EQ(call("SPAWN_DETACHED_PROCESS", Json{{"exePath", g_get_tmp_dir()}}),
            failure(std::string("Executable not found: ") + g_get_tmp_dir()));
  EXPECT_EQ(call("SPAWN_DETACHED_PROCESS", Json{{"exePath", "/bin/true"}, {"args", {1}}}),
            failure("\"args\" must be a list of strings"));
}

TEST_F(SystemActions, SpawnDetachedStartsAProgramInASessionOfItsOwn) {
  fs::path report = fs::path(g_get_tmp_dir()) / "report";
  // The script reports its process id, where its standard input leads and whether the descriptor
  // number passed as its second argument is open in it. It writes to a temporary name and renames
  // the file at the end, so the waiting test never reads a half-written report.
  fs::path child = script("detached child",
                          "sid=$(cut -d' ' -f6 /proc/$$/stat)\n"
                          "in=$(readlink /proc/$$/fd/0)\n"
                          "[ -e /proc/$$/fd/$2 ] && leaked=yes || leaked=no\n"
                          "echo \"$$ $sid $in $leaked\" > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"\n");
  int inheritable = open("/dev/null", O_RDONLY);  // without close-on-exec, like a careless library's
  // Above the three standard streams, which the child has in any case; finding one of those open
  // would say nothing about a leak.
  ASSERT_GE(inheritable, 3);
  Json answer = call("SPAWN_DETACHED_PROCESS",
                     Json{{"exePath", child.string()}, {"args", {report.string(), std::to_string(inheritable)}}});
  // Closed only after the process has been started, so the descriptor was open in this process at
  // that moment.
  close(inheritable);
  ASSERT_EQ(answer["success"], true) << answer.dump();
  std::int64_t pid = answer["pid"].get<std::int64_t>();

  // The child runs on its own; wait (briefly, in real time) for what it reports.
  for (int i = 0; i < 500 && !fs::exists(report); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::istringstream fields(readText(report));
  std::int64_t reportedPid = 0, session = 0;
  std::string stdinTarget, leaked;
  fields >> reportedPid >> session >> stdinTarget >> leaked;
  // The pid in the answer is that of the program itself and not of some helper process in between.
  EXPECT_EQ(reportedPid, pid);
  EXPECT_EQ(session, pid);  // it leads its own session
  EXPECT_EQ(stdinTarget, "/dev/null");
  EXPECT_EQ(leaked, "no");
}

// The answer comes back before the exit. The delay is limited to the range from zero to one
// minute, but the answer and the log repeat the number that was sent.
TEST_F(SystemActions, ExitAppAnswersFirstAndEndsTheProcessOnTheClock) {
  async::ScopedFakeClock clock;

  EXPECT_EQ(call("EXIT_APP", Json{{"delayMs", 120000}, {"code", 3}, {"reason", "update"}}),
            Json({{"success", true}, {"delayMs", 120000}, {"code", 3}}));
  // 120,000 ms were asked for, yet nothing happens at 59,999 ms and the exit comes at 60,000 ms.
  clock->advance(std::chrono::milliseconds(59'999));
  EXPECT_TRUE(exits.empty());
  clock->advance(std::chrono::milliseconds(1));
  EXPECT_EQ(exits, std::vector<int>{3});
  EXPECT_EQ(timesLogged("Bridge [INF] EXIT_APP: terminating process (code=3, delayMs=120000, reason=update)"), 1);

  exits.clear();
  // A delay of -5 acts like zero, and the code 2.7 is cut to 2.
  EXPECT_EQ(call("EXIT_APP", Json{{"delayMs", -5}, {"code", 2.7}}),
            Json({{"success", true}, {"delayMs", -5}, {"code", 2}}));
  // Moving the clock by nothing is enough to run a timer that is already due.
  clock->advance(std::chrono::milliseconds(0));
  EXPECT_EQ(exits, std::vector<int>{2});
  EXPECT_EQ(timesLogged("Bridge [INF] EXIT_APP: terminating process (code=2, delayMs=-5, reason=)"), 1);

  // Two requests: each fires on its own time, the earlier first.
  exits.clear();
  call("EXIT_APP", Json{{"delayMs", 500}, {"code", 5}});
  call("EXIT_APP", Json{{"delayMs", 100}, {"code", 6}});
  clock->advance(std::chrono::seconds(1));
  // The second request had the shorter delay, so its code 6 comes first. A later request does not
  // cancel an earlier one.
  EXPECT_EQ(exits, (std::vector<int>{6, 5}));
}

// Unlike most wrong payloads here, these leave the dispatch as an exception and not as a failure
// answer.
TEST_F(SystemActions, ExitAppWithAWrongTypeFailsAndStartsNoTimer) {
  async::ScopedFakeClock clock;
  for (Json payload : {Json{{"delayMs", "soon"}}, Json{{"code", true}}, Json{{"reason", 1}}}) {
    EXPECT_THROW(call("EXIT_APP", payload), std::invalid_argument) << payload.dump();
  }
  // The payload is checked in full before the timer is started, so a bad one cannot end the
  // process later.
  EXPECT_EQ(clock->pendingTimers(), 0u);
  clock->advance(std::chrono::minutes(2));
  EXPECT_TRUE(exits.empty());
}

// These actions have nothing to act on here but still check their types. Fullscreen reports that
// it did nothing, while haptic feedback answers success even without a payload.
TEST_F(SystemActions, WindowHintsWithoutEffectOnTheDesktop) {
  EXPECT_EQ(call("SET_FULLSCREEN", Json{{"enabled", true}}), Json({{"success", false}}));
  EXPECT_EQ(call("SET_FULLSCREEN", Json{{"enabled", "yes"}}), failure("\"enabled\" must be a boolean"));
  EXPECT_EQ(call("HAPTIC_FEEDBACK", Json{{"type", "heavy"}}), Json({{"success", true}}));
  EXPECT_EQ(call("HAPTIC_FEEDBACK"), Json({{"success", true}}));
  EXPECT_EQ(call("HAPTIC_FEEDBACK", Json{{"type", 2}}), failure("\"type\" must be a string"));
  Json insets = call("GET_SAFE_AREA_INSETS");
  // Compared as text, which fixes the order of the keys and the form 0.0 in place of 0.
  EXPECT_EQ(insets.dump(), R"({"top":0.0,"bottom":0.0,"left":0.0,"right":0.0})");
}

TEST_F(SystemActions, AppLinkIsReadAndConsumed) {
  AppLinkService& links = lumbra::testing::services().links;
  // The link service is shared and not part of the fixture, so any link it still holds is cleared
  // first.
  links.start();
  links.clear();
  EXPECT_EQ(call("GET_APP_LINK"), Json({{"success", true}, {"url", nullptr}, {"receivedAt", nullptr}}));
  const std::string link = std::string(build::kUrlScheme) + "://course/7";
  links.receive(link);
  // With "consume" the link is given out and then forgotten, so the next call finds none.
  Json first = call("GET_APP_LINK", Json{{"consume", true}});
  EXPECT_EQ(first["url"], link);
  EXPECT_TRUE(first["receivedAt"].is_string());
  EXPECT_EQ(call("GET_APP_LINK"), Json({{"success", true}, {"url", nullptr}, {"receivedAt", nullptr}}));
}

// The two in-app modes demand an http or https address, compared without regard to case, and are
// refused before the launcher is asked. A missing or unknown mode becomes externalApplication.
TEST_F(SystemActions, LaunchUrlModesAndTheInAppRule) {
  runner.answer(kLauncher, "launch", true);
  const std::string inAppText = "To use an in-app web view, you must provide an http(s) URL.";
  const struct {
    Json payload;
    Json expected;
    const char* modeHandedOver;  // nullptr: the launcher is not asked
  } cases[] = {
      {Json::object(), failure("Missing \"url\" in payload"), nullptr},
      {{{"url", ""}}, failure("Missing \"url\" in payload"), nullptr},
      {{{"url", "mailto:a@example.com"}, {"mode", "inAppWebView"}}, failure(inAppText), nullptr},
      {{{"url", "ftp://example.com/f"}, {"mode", "inAppBrowserView"}}, failure(inAppText), nullptr},
      {{{"url", "mailto:a@example.com"}}, {{"success", true}}, "externalApplication"},
      {{{"url", "HTTPS://example.com/x"}, {"mode", "inAppWebView"}}, {{"success", true}}, "inAppWebView"},
      {{{"url", "https://example.com/x"}, {"mode", "platformDefault"}}, {{"success", true}}, "platformDefault"},
      {{{"url", "https://example.com/x"}, {"mode", "sideways"}}, {{"success", true}}, "externalApplication"},
  };
  // The number of launches expected so far. A refused row must leave the runner's count as it is;
  // an accepted one raises it by exactly one.
  int asked = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload.dump());
    EXPECT_EQ(call("LAUNCH_URL", c.payload), c.expected);
    if (!c.modeHandedOver) {
      EXPECT_EQ(runner.calls(kLauncher, "launch"), asked);
      continue;
    }
    EXPECT_EQ(runner.calls(kLauncher, "launch"), ++asked);
    channels::ChannelValue args = runner.lastArguments(kLauncher, "launch");
    EXPECT_EQ(args.find("url")->string(), c.payload["url"].get<std::string>());
    EXPECT_EQ(args.find("mode")->string(), c.modeHandedOver);
  }

  // Text that is not a URI fails with some error text, which is not fixed here.
  Json notUri = call("LAUNCH_URL", Json{{"url", "no scheme here"}});
  EXPECT_EQ(notUri["success"], false);
  EXPECT_TRUE(notUri.contains("error"));

  // A launcher that answers false gives a plain false without error text. A channel error is
  // passed on as "code: message", and a missing method names the channel.
  runner.answer(kLauncher, "launch", false);
  EXPECT_EQ(call("LAUNCH_URL", Json{{"url", "zoommtg://join"}}), Json({{"success", false}}));
  runner.fail(kLauncher, "launch", "invalid-url", "Not an absolute URI");
  EXPECT_EQ(call("LAUNCH_URL", Json{{"url", "https://example.com"}}), failure("invalid-url: Not an absolute URI"));
  runner.remove(kLauncher, "launch");
  EXPECT_EQ(call("LAUNCH_URL", Json{{"url", "https://example.com"}}),
            failure("url_launcher_channel not available on this platform"));
}

// Availability is asked first, and the prompt is requested only if the answer is true.
TEST_F(SystemActions, ReviewPromptReportsItsAvailability) {
  runner.answer(kReview, "isAvailable", false);
  int before = timesLogged("Bridge [INF] [Review] isAvailable=false");
  EXPECT_EQ(call("REQUEST_IN_APP_REVIEW"), Json({{"success", false}, {"available", false}}));
  EXPECT_EQ(timesLogged("Bridge [INF] [Review] isAvailable=false"), before + 1);
  EXPECT_EQ(runner.calls(kReview, "requestReview"), 0);

  runner.answer(kReview, "isAvailable", true);
  runner.answer(kReview, "requestReview", nullptr);
  EXPECT_EQ(call("REQUEST_IN_APP_REVIEW"), Json({{"success", true}, {"available", true}}));

  // The failure comes after the availability check, so the answer keeps available=true next to the
  // error.
  runner.fail(kReview, "requestReview", "unavailable", "No store review prompt");
  EXPECT_EQ(call("REQUEST_IN_APP_REVIEW"),
            Json({{"success", false}, {"available", true}, {"error", "unavailable: No store review prompt"}}));
}

TEST_F(SystemActions, SystemUiModeAndOrientations) {
  EXPECT_EQ(call("SET_SYSTEM_UI_MODE", Json{{"mode", "manual"}}),
            failure("Manual mode needs at least one overlay (\"top\" or \"bottom\")"));
  // "left" is no known overlay, so nothing usable remains and manual mode is refused as if the
  // list were empty.
  EXPECT_EQ(call("SET_SYSTEM_UI_MODE", Json{{"mode", "manual"}, {"overlays", {"left"}}})["success"], false);
  // Refused calls have not touched the mode.
  EXPECT_EQ(chrome.mode(), std::nullopt);

  // The log shows the list as it was sent, with "left" in it, while only the recognised "top" is
  // stored.
  int before = timesLogged("Bridge [INF] SET_SYSTEM_UI_MODE: mode=manual, overlays=[top, left]");
  EXPECT_EQ(call("SET_SYSTEM_UI_MODE", Json{{"mode", "manual"}, {"overlays", {"top", "left"}}}),
            Json({{"success", true}}));
  EXPECT_EQ(timesLogged("Bridge [INF] SET_SYSTEM_UI_MODE: mode=manual, overlays=[top, left]"), before + 1);
  EXPECT_EQ(chrome.mode(), SystemUiMode::Manual);
  EXPECT_EQ(chrome.overlays(), std::vector<SystemUiOverlay>{SystemUiOverlay::Top});

  // Mode names are case-sensitive: "Immersive" is unknown and falls back to EdgeToEdge.
  const struct {
    const char* mode;
    SystemUiMode expected;
  } modes[] = {{"immersiveSticky", SystemUiMode::ImmersiveSticky},
               {"leanBack", SystemUiMode::LeanBack},
               {"Immersive", SystemUiMode::EdgeToEdge},
               {"immersive", SystemUiMode::Immersive}};
  for (const auto& m : modes) {
    EXPECT_EQ(call("SET_SYSTEM_UI_MODE", Json{{"mode", m.mode}}), Json({{"success", true}}));
    EXPECT_EQ(chrome.mode(), m.expected) << m.mode;
  }

  // With no known name the call still succeeds and leaves the preferences empty; the log again
  // repeats the words as sent.
  before = timesLogged("Bridge [INF] SET_PREFERRED_ORIENTATIONS: [sideways, up]");
  EXPECT_EQ(call("SET_PREFERRED_ORIENTATIONS", Json{{"orientations", {"sideways", "up"}}}), Json({{"success", true}}));
  EXPECT_EQ(timesLogged("Bridge [INF] SET_PREFERRED_ORIENTATIONS: [sideways, up]"), before + 1);
  EXPECT_TRUE(chrome.preferredOrientations().empty());
  // The unknown name is dropped and the others keep their order.
  call("SET_PREFERRED_ORIENTATIONS", Json{{"orientations", {"landscapeLeft", "x", "portraitUp"}}});
  EXPECT_EQ(chrome.preferredOrientations(),
            (std::vector<DeviceOrientation>{DeviceOrientation::LandscapeLeft, DeviceOrientation::PortraitUp}));
  EXPECT_EQ(call("SET_PREFERRED_ORIENTATIONS", Json{{"orientations", "portraitUp"}}),
            failure("\"orientations\" must be a list of strings"));
}

// Blanks around the text and a single "#", wherever it stands, are taken out first. Six digits
// then get the alpha value FF, so 336699 becomes FF336699; eight digits are used as they are.
// "+3336699" and "0x336699" have eight characters too but are refused, because every character
// must be a hex digit.
TEST(ArgbColour, ParsesSixAndEightDigitsOnly) {
  const struct {
    const char* text;
    std::optional<std::uint32_t> expected;
  } cases[] = {
      {"#336699", 0xFF336699u},   {" 80336699\t", 0x80336699u}, {"33#6699", 0xFF336699u}, {"#aBcDeF", 0xFFABCDEFu},
      {"#FFF", std::nullopt},     {"zz3366", std::nullopt},     {"", std::nullopt},       {"##336699", std::nullopt},
      {"+3336699", std::nullopt}, {"0x336699", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseArgbColour(c.text), c.expected) << c.text;
}

// The style is kept in chrome, while the navigation colour becomes the background of the shell,
// provided that shell currently shows the web view of the calling bridge.
TEST_F(SystemActions, OverlayStylePaintsTheShellOfThisBridge) {
  AppShellDeps deps;
  // The boot stops at once (its integrity check fails), leaving a mounted shell.
  deps.integrityCheck = []() -> async::Task<std::optional<std::string>> { co_return "test shell"; };
  shell = AppShell::create(std::move(deps));
  shell->initialise();
  // Lets the boot run to its early stop, so that no startup work is left to change the state
  // during the checks.
  async::drainLoop();
  // Ties the shell to this handler; the calls below can paint it only because of that.
  shell->setBridgeHandler(handler);

  const std::string line = "Bridge [INF] SET_SYSTEM_UI_OVERLAY_STYLE: brightness=dark";
  int before = timesLogged(line);
  EXPECT_EQ(call("SET_SYSTEM_UI_OVERLAY_STYLE", Json{{"navColor", "#336699"}, {"brightness", "dark"}}),
            Json({{"success", true}}));
  EXPECT_EQ(timesLogged(line), before + 1);
  EXPECT_EQ(shell->state().backgroundColor, 0xFF336699u);
  // The two brightness values are opposites: asking for dark gives Light and Dark, and leaving it
  // out, as in the next call, gives Dark and Light.
  EXPECT_EQ(chrome.overlayStyle(), (OverlayStyle{Brightness::Light, Brightness::Dark}));

  // A colour that cannot be parsed is ignored without an error, and the background keeps its last
  // value. A colour that is no string, further down, is an error.
  call("SET_SYSTEM_UI_OVERLAY_STYLE", Json{{"navColor", "not a colour"}});
  EXPECT_EQ(shell->state().backgroundColor, 0xFF336699u);
  EXPECT_EQ(chrome.overlayStyle(), (OverlayStyle{Brightness::Dark, Brightness::Light}));

  // The bridge of a web view the shell no longer shows changes nothing.
  auto stale = BridgeHandler::create(std::make_shared<FakeBridgePage>(), {}, systemActions());
  // This handler uses the same chrome and finds the same shell, but it is not the one set on the
  // shell, so black must not appear.
  call(stale, "SET_SYSTEM_UI_OVERLAY_STYLE", Json{{"navColor", "#000000"}});
  EXPECT_EQ(shell->state().backgroundColor, 0xFF336699u);

  EXPECT_EQ(call("SET_SYSTEM_UI_OVERLAY_STYLE", Json{{"navColor", 3}}), failure("\"navColor\" must be a string"));
  shell->dispose();
  // After dispose() the call still answers success, but the colour of the shell no longer changes.
  EXPECT_EQ(call("SET_SYSTEM_UI_OVERLAY_STYLE", Json{{"navColor", "#FFFFFF"}}), Json({{"success", true}}));
  EXPECT_EQ(shell->state().backgroundColor, 0xFF336699u);
}

}  // namespace
