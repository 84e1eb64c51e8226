/*
 * Checks how a configuration document becomes GlobalConfig and SdkBundle values, and how the
 * mirror URLs for that document are put together. The cases are mostly tables of an input with its
 * expected result, so a new rule usually means a new row. GlobalConfig::parse is tested for
 * refusing wrong types as a whole, SdkBundle::fromJson for the defaults and derived values of a
 * single element. No case needs the network, a disk or another case to have run first.
 */
#include "app/store/global_config.h"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "app/store/config_mirrors.h"
#include "lumbra/build_settings.h"

using namespace lumbra;

namespace {

// The name becomes part of the gtest name, so it must be unique and made of letters, digits and
// underscores. The bundle count is compared only for usable documents; refused ones carry 0 as a
// filler.
struct DocumentCase {
  const char* name;
  const char* document;
  bool usable;
  std::size_t bundles;
};

class ConfigDocument : public ::testing::TestWithParam<DocumentCase> {};

TEST_P(ConfigDocument, IsUsableOnlyWithTheDocumentedTypes) {
  const auto& c = GetParam();
  // Parsed outside EXPECT_THROW, so a typing error in a row's JSON fails the test instead of
  // passing as a refusal.
  auto doc = Json::parse(c.document);
  if (c.usable) {
    EXPECT_EQ(GlobalConfig::parse(doc).sdks.size(), c.bundles);
  } else {
    EXPECT_THROW(GlobalConfig::parse(doc), std::runtime_error);
  }
}

// The rows fix these rules: null counts as absent for the bundle list, the id and the keys of a
// bundle, but not as an element of a URL list. One wrong type refuses the whole document, even
// when a good element comes before it, as in [{"id": "a"}, 1]. Unknown keys may hold anything.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigDocument,
    ::testing::Values(
        DocumentCase{"empty_object", "{}", true, 0}, DocumentCase{"null_list", R"({"all_webapp_sdks": null})", true, 0},
        DocumentCase{"empty_list", R"({"all_webapp_sdks": []})", true, 0},
        DocumentCase{"two_bundles", R"({"all_webapp_sdks": [{}, {"id": "b"}]})", true, 2},
        DocumentCase{"list_is_object", R"({"all_webapp_sdks": {}})", false, 0},
        DocumentCase{"element_not_object", R"({"all_webapp_sdks": [{"id": "a"}, 1]})", false, 0},
        DocumentCase{"id_string", R"({"id": "x"})", true, 0}, DocumentCase{"id_null", R"({"id": null})", true, 0},
        DocumentCase{"id_number", R"({"id": 5})", false, 0},
        DocumentCase{"api_urls_strings", R"({"base_api_urls": ["https://a", "https://b"]})", true, 0},
        DocumentCase{"api_urls_mixed", R"({"base_api_urls": ["https://a", 1]})", false, 0},
        DocumentCase{"cdn_urls_mixed", R"({"base_cdn_urls": [null]})", false, 0},
        DocumentCase{"cdn_urls_not_list", R"({"base_cdn_urls": "https://a"})", false, 0},
        DocumentCase{"bundle_key_number", R"({"all_webapp_sdks": [{"main_file": 3}]})", false, 0},
        DocumentCase{"bundle_key_object", R"({"all_webapp_sdks": [{"remote_cdn_url": {}}]})", false, 0},
        DocumentCase{"bundle_keys_null",
                     R"({"all_webapp_sdks": [{"id": null, "main_file": null, "local_path": null,
                         "remote_path": null, "remote_cdn_url": null}]})",
                     true, 1},
        DocumentCase{"unknown_keys_ignored", R"({"theme": 7, "all_webapp_sdks": [{"extra": []}]})", true, 1},
        DocumentCase{"checks_given", R"({"all_webapp_sdks": [{"sha256": "ab", "size": 3}]})", true, 1},
        DocumentCase{"checks_null", R"({"all_webapp_sdks": [{"sha256": null, "size": null}]})", true, 1},
        DocumentCase{"size_not_a_number", R"({"all_webapp_sdks": [{"size": "3"}]})", false, 0},
        DocumentCase{"sha256_not_a_string", R"({"all_webapp_sdks": [{"sha256": 12}]})", false, 0}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

struct BundleCase {
  const char* element;
  SdkBundle expected;
};

TEST(SdkBundle, FillsDefaultsAndDerivesTheId) {
  // Expected values are in the order id, main file, local path, remote path, CDN URL. A missing id
  // is taken from the last piece of local_path, then from main_file: "abc/" ends in an empty
  // piece, so the id is "m.html". The default "index.html" is not used for this, so "{}" leaves
  // the id empty.
  const BundleCase cases[] = {
      {"{}", {"", "index.html", "", "", ""}},
      {R"({"local_path": "static-sdk-assets/abc"})", {"abc", "index.html", "static-sdk-assets/abc", "", ""}},
      {R"({"main_file": "app.html"})", {"app.html", "app.html", "", "", ""}},
      {R"({"local_path": "abc/", "main_file": "m.html"})", {"m.html", "m.html", "abc/", "", ""}},
      {R"({"id": "given", "local_path": "a/b"})", {"given", "index.html", "a/b", "", ""}},
      {R"({"id": "x", "main_file": "f/i.html", "local_path": "p", "remote_path": "x.zip",
           "remote_cdn_url": "https://cdn/"})",
       {"x", "f/i.html", "p", "x.zip", "https://cdn/"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SdkBundle::fromJson(Json::parse(c.element)), c.expected) << c.element;
}

// What the document promises about an archive; a number that is no byte
// count is kept as written, so the bundle manager can refuse it by name.
TEST(SdkBundle, ReadsTheArchivesHashAndSize) {
  struct Case {
    const char* element;
    std::optional<std::string> sha256;
    std::optional<std::uint64_t> size;
    std::optional<std::string> malformedSize;
  };
  // At most one of size and malformedSize is set. Zero is a real size, unlike a missing one, and
  // 18446744073709551615 is the largest value 64 unsigned bits hold. The hash keeps its upper
  // case.
  const Case cases[] = {
      {"{}", std::nullopt, std::nullopt, std::nullopt},
      {R"({"sha256": "AB12", "size": 0})", "AB12", 0u, std::nullopt},
      {R"({"size": 18446744073709551615})", std::nullopt, 18446744073709551615u, std::nullopt},
      {R"({"size": -5})", std::nullopt, std::nullopt, "-5"},
      {R"({"size": 1.5})", std::nullopt, std::nullopt, "1.5"},
  };
  for (const auto& c : cases) {
    auto bundle = SdkBundle::fromJson(Json::parse(c.element));
    EXPECT_EQ(bundle.sha256, c.sha256) << c.element;
    EXPECT_EQ(bundle.size, c.size) << c.element;
    EXPECT_EQ(bundle.malformedSize, c.malformedSize) << c.element;
  }
}

TEST(SdkBundle, DirectoryNameIsTheLastPieceAndUrlIsAPlainConcatenation) {
  SdkBundle a{.localPath = "static-sdk-assets/abc", .remotePath = "a.zip", .remoteCdnUrl = "https://cdn/x"};
  SdkBundle b{.localPath = "abc"};
  EXPECT_EQ(a.dirName(), "abc");
  EXPECT_EQ(b.dirName(), "abc");
  EXPECT_EQ(a.bundleUrl(), "https://cdn/xa.zip");
  EXPECT_EQ(SdkBundle{}.bundleUrl(), "");
}

TEST(GlobalConfig, FindSdkGivesTheFirstMatchAndKeepsDocumentOrder) {
  auto config = GlobalConfig::parse(Json::parse(
      R"({"all_webapp_sdks": [{"id": "b", "main_file": "1.html"}, {"id": "a"}, {"id": "b", "main_file": "2.html"}]})"));
  // The repeated id "b" is not dropped: all three entries stay, and only the lookup prefers the
  // first.
  ASSERT_EQ(config.sdks.size(), 3u);
  EXPECT_EQ(config.sdks[0].id, "b");
  EXPECT_EQ(config.sdks[1].id, "a");
  ASSERT_TRUE(config.findSdk("b"));
  EXPECT_EQ(config.findSdk("b")->mainFile, "1.html");
  EXPECT_FALSE(config.findSdk("c"));
}

TEST(GlobalConfig, EqualityFollowsContent) {
  auto doc = Json::parse(R"({"all_webapp_sdks": [{"id": "a", "local_path": "x"}]})");
  EXPECT_EQ(GlobalConfig::parse(doc), GlobalConfig::parse(doc));
  // A copy, so doc stays as it was for the comparison. Only remote_path differs while the id is
  // the same, which shows that equality looks beyond the id.
  auto changed = doc;
  changed["all_webapp_sdks"][0]["remote_path"] = "new.zip";
  EXPECT_NE(GlobalConfig::parse(doc), GlobalConfig::parse(changed));
}

TEST(ConfigMirrors, DefaultListIsTheBuildsBasesWithTheDocumentPath) {
  auto urls = defaultConfigMirrorUrls();
  // Fatal, because the loop uses one index for both lists; it also pins the order of the mirrors
  // to that of the build settings.
  ASSERT_EQ(urls.size(), std::size(build::kConfigMirrors));
  for (std::size_t i = 0; i < urls.size(); ++i) {
    EXPECT_TRUE(urls[i].starts_with(build::kConfigMirrors[i])) << urls[i];
    EXPECT_TRUE(urls[i].ends_with("/pub-json-data/__velmora-global-docs/global-app-config-doc")) << urls[i];
  }
}

TEST(ConfigMirrors, ParametersMergeIntoTheExistingQuery) {
  struct Case {
    const char* url;
    QueryParams params;
    const char* expected;
  };
  // A parameter already in the query is replaced where it stands and a new one goes to the end:
  // x=1&y=2 with y=3 and z=4 gives x=1&y=3&z=4. The fragment stays last. The old query is encoded
  // anew even when nothing is added, so "a+b" is read as a space and becomes "a%20b".
  const Case cases[] = {
      {"https://h.example/doc", {{"a", "1"}}, "https://h.example/doc?a=1"},
      {"https://h.example:8443/doc?x=1&y=2", {{"y", "3"}, {"z", "4"}}, "https://h.example:8443/doc?x=1&y=3&z=4"},
      {"https://h.example/doc?platform=web&keep=yes",
       {{"platform", "linux"}},
       "https://h.example/doc?platform=linux&keep=yes"},
      {"https://h.example/doc?q=a+b", {}, "https://h.example/doc?q=a%20b"},
      {"https://h.example/doc?x=1#top", {{"b", "2"}}, "https://h.example/doc?x=1&b=2#top"},
      {"https://h.example/doc",
       {{"osVersion", "Debian GNU/Linux 12 (bookworm)"}},
       "https://h.example/doc?osVersion=Debian%20GNU%2FLinux%2012%20%28bookworm%29"},
      {"https://h.example/doc", {{"k", "a&b=c"}}, "https://h.example/doc?k=a%26b%3Dc"},
  };
  for (const auto& c : cases) EXPECT_EQ(withQueryParams(c.url, c.params), c.expected) << c.url;
}

// A path that starts with a slash is refused just like plain text, since it names no scheme or
// host.
TEST(ConfigMirrors, RelativeOrMalformedUrlIsRefused) {
  EXPECT_THROW(withQueryParams("not a url", {{"a", "1"}}), std::runtime_error);
  EXPECT_THROW(withQueryParams("/pub-json-data/doc", {{"a", "1"}}), std::runtime_error);
}

}  // namespace
