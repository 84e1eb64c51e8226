// The log store started before the CryptoService (an error reported early
// starts it): nothing logged so far may be lost.
#include <filesystem>

#include <gtest/gtest.h>

#include "app/platform/crypto/crypto_service.h"
#include "app/platform/log/log_store.h"
#include "support/log_files.h"
#include "support/test_services.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/run.h"

namespace lumbra {
namespace {

TEST(LogStoreWithoutCipher, KeepsTheLinesUntilTheCipherIsReady) {
  async::ScopedFakeClock clock;
  clock->setWallTime(testing::localTime(2025, 3, 20, 12, 0, 0));
  CryptoService crypto;
  LogStore store(crypto);
  store.append("early line");
  async::runUntilDone(store.init());
  async::runUntilDone(store.flush());
  while (store.busy()) g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(store.bufferedChars(), 11u);
  EXPECT_FALSE(std::filesystem::exists(testing::logFile("250320", 1)));

  // Still bounded meanwhile, as before init.
  for (int i = 0; i < 1000; ++i) store.append(std::string(99, 'z'));
  EXPECT_LT(store.bufferedChars(), LogStore::kPreInitLimit + 100);

  async::runUntilDone(crypto.init());
  async::runUntilDone(store.flush());
  store.append("after the cipher");
  async::runUntilDone(store.flush());
  const std::string text = testing::readLogFile("250320", 1);
  EXPECT_EQ(text.rfind("early line\n" + std::string(99, 'z') + "\n", 0), 0u);
  EXPECT_EQ(text.substr(text.size() - 17), "after the cipher\n");
  clock->advance(std::chrono::seconds(10));
  while (store.busy()) g_main_context_iteration(nullptr, TRUE);
}

}  // namespace
}  // namespace lumbra
