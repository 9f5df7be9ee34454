// Names of the two objects the file-manager library and the program share during a hand-off:
// the path block ("File paths mem") and the event the program sets once it has read it.
// Both are per user: POSIX names are machine-wide, so each carries the user id.
#pragma once

#include <string>
#include <unistd.h>

namespace handoff {

/// POSIX shared-memory name of the path block for the current user.
inline std::string BlockName() { return "/lumenstack-filepaths-" + std::to_string(geteuid()); }

/// POSIX named-semaphore name of the hand-off event for the current user.
inline std::string EventName() { return "/lumenstack-handoff-" + std::to_string(geteuid()); }

/// Both objects are created private to the user.
inline constexpr unsigned kObjectMode = 0600;

/// The switch that starts the program in hand-off mode.
inline constexpr const char* kHandoffSwitch = "/c";

} // namespace handoff
