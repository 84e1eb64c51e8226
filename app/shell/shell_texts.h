// The texts the error screen shows for the shell's failures. They stay
// English in the shell's state and log; the screen looks them up in the
// user's language.
#pragma once

#include "base/i18n.h"

namespace lumbra {

inline constexpr const char* kRestartText =
    N_("The app could not be loaded.\n\nPlease restart the app. If the issue persists, contact support.");
inline constexpr const char* kConnectionText =
    N_("The app could not be loaded.\n\nPlease check your internet connection and try again. If the issue "
       "persists, contact support.");
inline constexpr const char* kDiskFullText =
    N_("The app could not be loaded.\n\nThe disk is full. Please free some space and try again.");
inline constexpr const char* kSecurityText =
    N_("This copy of the app did not pass its security check and cannot start.\n\nPlease reinstall it from the "
       "official source.");

}  // namespace lumbra
