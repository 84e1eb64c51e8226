// The texts the error screen shows for the shell's failures.
#pragma once

namespace lumbra {

inline constexpr const char* kRestartText =
    "The app could not be loaded.\n\nPlease restart the app. If the issue persists, contact support.";
inline constexpr const char* kConnectionText =
    "The app could not be loaded.\n\nPlease check your internet connection and try again. If the issue persists, "
    "contact support.";
inline constexpr const char* kDiskFullText =
    "The app could not be loaded.\n\nThe disk is full. Please free some space and try again.";
inline constexpr const char* kSecurityText =
    "This copy of the app did not pass its security check and cannot start.\n\nPlease reinstall it from the official "
    "source.";

}  // namespace lumbra
