// The cipher and the store as the program makes them, initialised, with the
// store's root in the scratch directory's application directory.
#pragma once

#include "app/platform/crypto/crypto_service.h"
#include "app/store/local_storage_service.h"

namespace lumbra::fuzzing {

// The cipher of the build's pass phrase.
const CryptoService& storeCipher();
// A store on that cipher, without a download root.
LocalStorageService& store();

}  // namespace lumbra::fuzzing
