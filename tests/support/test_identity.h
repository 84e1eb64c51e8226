// The local server identity of the tests: one identity, made once per build
// tree (tests/CMakeLists.txt) and read on first use, that the tests'
// services, their local servers and their clients all share. The product has
// no identity of its own to lend them: each installation makes its own.
#pragma once

#include "app/platform/net/local_identity.h"

namespace lumbra::testing {

const LocalIdentity& testIdentity();

}  // namespace lumbra::testing
