/*
 * Covers the way from the end of a checkout to the query string the web application is started
 * with. finalizePaymentCallback requests the callback address and gives the target of its
 * redirect, or nothing. outcomeQuery reads such an address and gives a success with order ids and
 * amount, or a failure, and encodeUriComponent covers the encoding of values. When there is no
 * redirect, the callback address itself can be passed to outcomeQuery, which then gives a failure.
 */
#include "app/web/payment_outcome.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/log_lines.h"
#include "support/test_http_server.h"
#include "toolkit/async/run.h"

using namespace lumbra;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Success depends on the last part of the path alone, in any case and with or without a closing
// slash. Ids and amount are added only when they are not empty. An address that cannot be parsed
// or decoded gives a failure and not an exception, so the caller always has an outcome to pass on.
TEST(OutcomeQuery, FromTheAddress) {
  const struct {
    std::string url;
    // Traced for ids=a%20b+c%26d: decoding gives "a b c&d", with the plus read as a space, and
    // encoding that gives a%20b%20c%26d. Without the second step the & would start a new
    // parameter.
    std::string outcome;
  } cases[] = {
      {"https://learn.example/order-confirmation?ids=101,102&totalOrderAmount=49.90",
       "vl_pay_status=success&vl_order_ids=101%2C102&vl_order_amount=49.90"},
      {"https://learn.example/order-confirmation", "vl_pay_status=success"},
      {"https://learn.example/Order-Confirmation/?ids=&totalOrderAmount=", "vl_pay_status=success"},
      {"https://learn.example/order-confirmation?totalOrderAmount=5", "vl_pay_status=success&vl_order_amount=5"},
      // Query values are decoded first, then encoded as URI components.
      {"https://learn.example/order-confirmation?ids=a%20b+c%26d&x=1",
       "vl_pay_status=success&vl_order_ids=a%20b%20c%26d"},
      {"https://learn.example/order-confirmation?ids=%E2%82%AC!~*'()",
       "vl_pay_status=success&vl_order_ids=%E2%82%AC!~*'()"},
      {"/order-confirmation?ids=9", "vl_pay_status=success&vl_order_ids=9"},
      {"order-confirmation?ids=9", "vl_pay_status=success&vl_order_ids=9"},
      {"https://learn.example/checkout/failed", "vl_pay_status=failed"},
      // The path decides, not the query.
      {"https://learn.example/back?to=/order-confirmation", "vl_pay_status=failed"},
      {"https://learn.example/order-confirmation?ids=%zz", "vl_pay_status=failed"},
      {"http://[::1/order-confirmation", "vl_pay_status=failed"},
      {"", "vl_pay_status=failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(outcomeQuery(c.url), c.outcome);
  }
}

TEST(OutcomeQuery, SaysWhyItFailed) {
  lumbra::testing::LogCapture log;
  outcomeQuery("");
  outcomeQuery("https://learn.example/checkout/failed");
  // A success gives no reason, so the three calls leave two lines.
  outcomeQuery("https://learn.example/order-confirmation?ids=1");
  EXPECT_THAT(log.lines(), ElementsAre("WebViewHelpers [INF] No post-payment redirect captured → treating as failed",
                                       "WebViewHelpers [INF] Redirect is not order-confirmation "
                                       "(https://learn.example/checkout/failed) → failed"));
}

TEST(EncodeUriComponent, KeepsOnlyTheUnreservedMarks) {
  EXPECT_EQ(encodeUriComponent("aZ09-_.!~*'()"), "aZ09-_.!~*'()");
  EXPECT_EQ(encodeUriComponent(" ,/?:@&=+$#%"), "%20%2C%2F%3F%3A%40%26%3D%2B%24%23%25");
  // The letter is two bytes in UTF-8, C3 and A9, and each byte is encoded by itself.
  EXPECT_EQ(encodeUriComponent("é"), "%C3%A9");
}

// Every test gets a new server, so its request count starts at zero.
class FinalizeCallback : public ::testing::Test {
 protected:
  test::TestHttpServer server;
};

TEST_F(FinalizeCallback, GivesTheRedirectTargetWithoutFollowingIt) {
  server.handle("/payment/process-payment-callback", [](const test::TestRequest&) {
    return test::TestResponse::redirect("/order-confirmation?ids=5", 302);
  });
  lumbra::testing::LogCapture log;
  auto location = async::runUntilDone(finalizePaymentCallback(server.url("/payment/process-payment-callback?t=1")));
  // The target comes back just as the server sent it, here without a host. outcomeQuery accepts
  // that form, as the case "/order-confirmation?ids=9" shows.
  EXPECT_EQ(location, "/order-confirmation?ids=5");
  // A followed redirect would show up as a second request, for /order-confirmation.
  ASSERT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(server.requests()[0].method, "GET");
  EXPECT_EQ(server.requests()[0].query, "t=1");
  EXPECT_THAT(log.lines(), ElementsAre("AppShell [INF] Payment callback finalized natively (status=302, "
                                       "location=/order-confirmation?ids=5)"));
}

TEST_F(FinalizeCallback, WithoutLocationGivesNothing) {
  server.handle("/cb", [](const test::TestRequest&) { return test::TestResponse::text("done", 200); });
  lumbra::testing::LogCapture log;
  auto location = async::runUntilDone(finalizePaymentCallback(server.url("/cb")));
  EXPECT_FALSE(location);
  EXPECT_THAT(log.lines(),
              ElementsAre("AppShell [INF] Payment callback finalized natively (status=200, location=null)"));
  // With no redirect the callback address stands in, and since its path is not an order
  // confirmation the result is a failure.
  EXPECT_EQ(outcomeQuery(location.value_or(server.url("/cb"))), "vl_pay_status=failed");
}

// A 500 has no redirect target, so it gives nothing, the same as a 200 without one.
TEST_F(FinalizeCallback, AnErrorStatusIsStillAnAnswer) {
  server.handle("/cb", [](const test::TestRequest&) { return test::TestResponse::text("no", 500); });
  EXPECT_FALSE(async::runUntilDone(finalizePaymentCallback(server.url("/cb"))));
}

TEST(FinalizeCallbackFailure, IsLoggedAndGivesNothing) {
  lumbra::testing::LogCapture log;
  // Nothing listens on port 1.
  auto location = async::runUntilDone(finalizePaymentCallback("https://127.0.0.1:1/payment/process-payment-callback"));
  EXPECT_FALSE(location);
  auto lines = log.lines();
  // Checked before the first line is read. The end of that line is the text of the network error,
  // which can vary, so only its beginning is compared.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], ::testing::StartsWith("AppShell [ERR] Payment callback finalize failed (order will reconcile "
                                              "server-side): "));
}

}  // namespace
