/*
 * Holds the process-wide services and a pointer to the log store in force. Until useLog sets that
 * pointer, currentLog falls back to the store inside services(), and freshLog makes its new store
 * from the same services' cipher.
 */
#include "support/test_services.h"

#include "app/platform/log/error_report.h"
#include "support/test_identity.h"
#include "toolkit/async/run.h"

namespace lumbra::testing {

namespace {
LogStore* g_current = nullptr;
}

AppServices& services() {
  // Never freed, like the program's: posted work may still reach it at exit.
  static AppServices* s = new AppServices(testIdentity());
  return *s;
}

LogStore& currentLog() { return g_current ? *g_current : services().log; }

void useLog(LogStore& store) {
  g_current = &store;
  installLogSink(&store);
  installProcessHooks(store);
}

LogStore& freshLog() {
  auto* store = new LogStore(services().crypto);
  useLog(*store);
  return *store;
}

const CryptoService& crypto() {
  auto& c = services().crypto;
  // Runs init to its end before returning, and skips it on later calls once initialised() holds.
  if (!c.initialised()) async::runUntilDone(c.init());
  return c;
}

IntegrityInputs integrityInputs() {
  IntegrityInputs inputs;
  inputs.allowedPreloads = {"libasan.so", "libubsan.so", "libtsan.so", "liblsan.so", "libhwasan.so"};
  return inputs;
}

AppShellDeps shellDeps() { return lumbra::shellDeps(services(), integrityInputs()); }

}  // namespace lumbra::testing
