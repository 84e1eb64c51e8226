// The tests' composition root: the services as the program makes them (real
// files under the test's own directories), made on first use, and the log
// that the test main installs as the Logger's sink. Tests that need a fresh
// service of their own construct one beside these.
#pragma once

#include "app/entry/app_services.h"

namespace lumbra::testing {

AppServices& services();

// The store the Logger writes to now (services().log unless startFreshLog
// installed another).
LogStore& currentLog();
// Installs `store` as the Logger's sink and as the process hooks' store.
void useLog(LogStore& store);
// A new log store on services()' cipher, as at the start of a process,
// installed with useLog. Stores are never freed (their posted work may still
// be pending).
LogStore& freshLog();

// The cipher of services(), initialised.
const CryptoService& crypto();

// The integrity inputs of the test build: no web view, and the sanitizer
// runtimes a sanitized test run preloads allowed in LD_PRELOAD (only here,
// never in the product).
IntegrityInputs integrityInputs();
// The shell's dependencies as the program builds them, with the test
// build's integrity inputs.
AppShellDeps shellDeps();

}  // namespace lumbra::testing
