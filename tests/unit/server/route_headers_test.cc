/*
 * Checks which request paths get the two isolating headers and which get none, by comparing the
 * whole list from routeHeaders with an expected list. An extra, missing or reordered header
 * therefore fails a case too.
 */
#include "app/server/route_headers.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lumbra {
namespace {

std::vector<std::pair<std::string, std::string>> headersOf(std::string_view path) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const HeaderField& field : routeHeaders(path)) out.emplace_back(field.name, field.value);
  return out;
}

TEST(RouteHeaders, FilesOfTheLearnerAndTheDownloadsCannotActAsTheApplication) {
  const std::vector<std::pair<std::string, std::string>> isolated = {{"content-security-policy", "sandbox"},
                                                                     {"x-content-type-options", "nosniff"}};
  struct Case {
    const char* path;
    bool isolatedRoute;
  };
  // The near misses fix how paths match. "/decrypt-audio" counts only as the whole path, since
  // "/decrypt-audio/x" gets nothing, while "/downloaded-files" needs its closing slash, and
  // "/__customx/" shows that sharing the first letters is not enough.
  const Case cases[] = {
      {"/__custom/tmp/page.html", true},
      {"/__custom//home/u/Downloads/a.pdf", true},
      {"/downloaded-files/course/attachment.html", true},
      {"/downloaded-files/", true},
      {"/decrypt-audio", true},
      // The bundles and the stores' areas keep their answers as they are.
      {"/sdk/bundle/index.html", false},
      {"/static-sdk-assets/bundle/index.html", false},
      {"/projects/p/x.json", false},
      {"/__global/g.json", false},
      {"/health", false},
      {"/decrypt-audio/x", false},
      {"/downloaded-files", false},
      {"/__customx/tmp/page.html", false},
      {"/", false},
  };
  for (const Case& c : cases) {
    if (c.isolatedRoute)
      EXPECT_EQ(headersOf(c.path), isolated) << c.path;
    else
      EXPECT_TRUE(headersOf(c.path).empty()) << c.path;
  }
}

}  // namespace
}  // namespace lumbra
