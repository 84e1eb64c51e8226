/*
 * Builds the cipher and the store once, on first use, and runs each one's init() before handing it
 * out; store() makes the cipher first.
 */
#include "fuzz/support/store_services.h"

#include "fuzz/support/scratch.h"
#include "toolkit/async/run.h"

namespace lumbra::fuzzing {

namespace {

// Never freed, like the program's services.
CryptoService& cipher() {
  static CryptoService* made = [] {
    // Makes the environment variables point into the scratch directory before the service is
    // constructed.
    scratchDir();
    auto* c = new CryptoService();
    async::runUntilDone(c->init());
    return c;
  }();
  return *made;
}

}  // namespace

const CryptoService& storeCipher() { return cipher(); }

LocalStorageService& store() {
  static LocalStorageService* made = [] {
    auto* s = new LocalStorageService(cipher());
    async::runUntilDone(s->init());
    return s;
  }();
  return *made;
}

}  // namespace lumbra::fuzzing
