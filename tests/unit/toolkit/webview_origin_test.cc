#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "protocol/web_process_messages.h"
#include "toolkit/webview/message_limits.h"
#include "toolkit/webview/origin.h"

using namespace lumbra::webview;

namespace {

struct OriginCase {
  std::string uri;
  std::optional<std::string> origin;
};

TEST(Origin, IsSchemeHostAndNonDefaultPort) {
  const OriginCase cases[] = {
      {"https://localhost:8443/sdk/index.html?x=1#top", "https://localhost:8443"},
      {"HTTPS://LocalHost:8443/x", "https://localhost:8443"},
      {"https://localhost:443/", "https://localhost"},
      {"http://127.0.0.1:80/", "http://127.0.0.1"},
      {"http://127.0.0.1:443/", "http://127.0.0.1:443"},
      {"wss://example.org:443/socket", "wss://example.org"},
      {"https://user:secret@localhost:8443/", "https://localhost:8443"},
      {"http://[::1]:8080/", "http://[::1]:8080"},
      {"https://local%68ost:8443/", "https://localhost:8443"},
      {"lumbra-app://bundle/index.html", "lumbra-app://bundle"},
      {"blob:https://localhost:8443/0b5e-41", "https://localhost:8443"},
      // Opaque or no origin at all.
      {"about:blank", std::nullopt},
      {"about:srcdoc", std::nullopt},
      {"data:text/html,<p>hi</p>", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"file://server/share/x", std::nullopt},
      {"blob:null/0b5e-41", std::nullopt},
      {"blob:file:///x", std::nullopt},
      {"/sdk/index.html", std::nullopt},
      {"", std::nullopt},
      {"not a uri", std::nullopt},
      {"https://", std::nullopt},
      {"https:///path", std::nullopt},
      {"https://localhost:99999/", std::nullopt},
      {"https://localhost:8443.evil.example/", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(originOf(c.uri), c.origin) << c.uri;
}

TEST(Origin, EmbeddedNulHasNoOrigin) {
  EXPECT_EQ(originOf(std::string("https://localhost:8443\0.evil.example/", 37)), std::nullopt);
}

TEST(Origin, LookAlikesAreNotTheContentOrigin) {
  const std::string content = "https://localhost:8443/sdk/index.html";
  struct Case {
    std::string caller;
    bool same;
  };
  const Case cases[] = {
      {"https://localhost:8443/sdk/other.html", true},
      {"https://LOCALHOST:8443/", true},
      {"https://localhost:8444/sdk/index.html", false},     // another port
      {"http://localhost:8443/sdk/index.html", false},      // another scheme
      {"https://localhost/sdk/index.html", false},          // default port is another port
      {"https://127.0.0.1:8443/sdk/index.html", false},     // same machine, other host name
      {"https://localhost.attacker.example:8443/", false},  // suffix look-alike
      {"https://localhost:8443@evil.example/", false},      // user-info trick
      {"https://evil.example/?https://localhost:8443/", false},
      {"https://evil.example/#https://localhost:8443", false},
      {"about:blank", false},
  };
  for (const auto& c : cases) EXPECT_EQ(sameOrigin(c.caller, content), c.same) << c.caller;

  const std::string loopback = "http://127.0.0.1:8080/";
  EXPECT_FALSE(sameOrigin("http://127.0.0.1.evil.example:8080/", loopback));
  EXPECT_FALSE(sameOrigin("http://127.0.0.1:8080.evil.example/", loopback));
  EXPECT_TRUE(sameOrigin("http://127.0.0.1:8080/frame", loopback));
  // Two documents without an origin are never the same caller.
  EXPECT_FALSE(sameOrigin("about:blank", "about:blank"));
}

TEST(Origin, ACallerSpeaksForItsOriginOnlyWhenItsDocumentHasIt) {
  struct Case {
    std::string frameUri;
    std::string securityOrigin;
    std::optional<std::string> origin;
  };
  const Case cases[] = {
      {"https://localhost:8443/sdk/index.html", "https://localhost:8443", "https://localhost:8443"},
      {"HTTPS://LOCALHOST:443/x", "https://localhost", "https://localhost"},
      {"blob:https://localhost:8443/0b5e-41", "https://localhost:8443", "https://localhost:8443"},
      // A sandboxed document at the content's own address.
      {"https://localhost:8443/sdk/index.html", "null", std::nullopt},
      {"https://localhost:8443/sdk/index.html", "", std::nullopt},
      // The two disagree.
      {"https://localhost:8443/sdk/index.html", "https://localhost:8444", std::nullopt},
      {"https://evil.example/", "https://localhost:8443", std::nullopt},
      // No origin of its own in the URI, whatever the document inherited.
      {"about:blank", "https://localhost:8443", std::nullopt},
      {"about:srcdoc", "https://localhost:8443", std::nullopt},
      {"data:text/html,x", "null", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(callerOrigin(c.frameUri, c.securityOrigin), c.origin) << c.frameUri << " / " << c.securityOrigin;
}

TEST(MessageLimits, SizeIsCheckedOnTheRawText) {
  const MessageLimits limits{.maxJsonBytes = 10, .maxDepth = 64};
  EXPECT_EQ(limitViolation(R"(["abcdef"])", limits), std::nullopt);  // exactly 10 bytes
  EXPECT_EQ(limitViolation(R"(["abcdefg"])", limits), "Message too large: 11 bytes (limit 10)");
}

TEST(MessageLimits, DepthCountsContainersOutsideStrings) {
  const MessageLimits limits{.maxJsonBytes = 1024, .maxDepth = 3};
  struct Case {
    std::string json;
    bool within;
  };
  const Case cases[] = {
      {R"([])", true},
      {R"([{"a":[1]}])", true},
      {R"([{"a":[[1]]}])", false},
      {R"([[1],[2],[3],{"x":{}}])", true},  // breadth is not depth
      {R"(["[[[[[[[[{{{{"])", true},        // brackets inside strings
      {R"(["\"[[[[[", "x\\"])", true},      // escaped quotes keep the string open
      {R"(["\\",[[[1]]]])", false},         // an escaped backslash ends the escape
  };
  for (const auto& c : cases) EXPECT_EQ(limitViolation(c.json, limits).has_value(), !c.within) << c.json;
  EXPECT_EQ(limitViolation("[[[[1]]]]", limits), "Message nested too deeply (limit 3)");
}

TEST(MessageLimits, ArgumentsAreCheckedThenDecodedIntoAnArray) {
  const MessageLimits limits{.maxJsonBytes = 32, .maxDepth = 3};
  DecodedArguments ok = decodeArguments(R"([{"action":"READY"},"x"])", limits);
  EXPECT_EQ(ok.rejection, std::nullopt);
  EXPECT_EQ(ok.args, lumbra::Json::parse(R"([{"action":"READY"},"x"])"));
  struct Case {
    std::string json;
    std::string rejection;
  };
  const Case cases[] = {
      {R"(["this text is longer than the limit"])", "Message too large: 38 bytes (limit 32)"},
      {"[[[[1]]]]", "Message nested too deeply (limit 3)"},
      {R"({"action":"READY"})", "Malformed arguments"},  // one object, not the list
      {"[1,", "Malformed arguments"},
      {"", "Malformed arguments"},
      {"[\"\xff\"]", "Malformed arguments"},  // not UTF-8
  };
  for (const auto& c : cases) {
    DecodedArguments d = decodeArguments(c.json, limits);
    EXPECT_EQ(d.rejection, c.rejection) << c.json;
    EXPECT_TRUE(d.args.is_null()) << c.json;
  }
}

TEST(Messages, SchemasAreValidAndNamesFollowDomainVerb) {
  using namespace lumbra::webext;
  for (const auto& spec : {kHandlerChannel, kHandlerChannelResponse, kHandlerChannelOffer, kHandlerCall,
                           kHandlerCallResponse, kConsoleMessage, kPageOrigins, kPageOriginsResponse}) {
    EXPECT_TRUE(g_variant_type_string_is_valid(spec.type.data())) << spec.name;
    const auto dot = spec.name.find('.');
    ASSERT_NE(dot, std::string_view::npos) << spec.name;
    EXPECT_TRUE(g_ascii_isupper(spec.name[0]) && g_ascii_isupper(spec.name[dot + 1])) << spec.name;
  }
  // Calls and console messages go over the page's socket, never as WebKit messages.
  EXPECT_TRUE(findMessage(kToUiProcess, "Handler.Channel"));
  for (const char* name : {"Handler.Call", "Handler.CallResponse", "Console.Message"})
    EXPECT_FALSE(findMessage(kToUiProcess, name)) << name;
}

TEST(Messages, OnlyTheCanonicalEncodingOfTheSchemaIsTakenFromThePeer) {
  using namespace lumbra::webext;
  const std::string call =
      serializedParameters(g_variant_new(kHandlerCall.type.data(), "Echo", "[1]", "https://a/", "https://a", TRUE));
  GVariant* decoded = parametersFromPayload(call, kHandlerCall);
  ASSERT_TRUE(decoded);
  const char* name = nullptr;
  g_variant_get_child(decoded, 0, "&s", &name);
  EXPECT_STREQ(name, "Echo");
  g_variant_unref(decoded);

  std::string noTerminator = call;
  noTerminator[call.find("Echo") + 4] = 'x';  // the name's NUL
  std::string badText = call;
  badText[call.find("Echo")] = '\xff';
  const std::string refused[] = {"",      call.substr(0, call.size() - 1), call + "x", noTerminator,
                                 badText, std::string(call.size(), '\0')};
  for (const std::string& payload : refused) EXPECT_EQ(parametersFromPayload(payload, kHandlerCall), nullptr);
  // The right bytes for another schema are not a call.
  EXPECT_EQ(parametersFromPayload(serializedParameters(g_variant_new(kHandlerCallResponse.type.data(), TRUE, "1")),
                                  kHandlerCall),
            nullptr);
}

}  // namespace
