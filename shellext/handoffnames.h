// SPDX-License-Identifier: GPL-3.0-or-later
// What the file-manager library and the program agree on for a hand-off. The path block
// ("File paths mem") and the event the program sets once it has read it travel as two
// descriptors the started program inherits, never as names: a name in /dev/shm or /tmp can be
// taken first, or left behind, by anyone on the machine, and a block found by name can be an
// old one.
#pragma once

namespace handoff {

/// The environment variable that tells the started program its two inherited descriptors:
/// "BLOCK,EVENT" in decimal. BLOCK is a sealed memory file holding the path block; EVENT is
/// the program's end of a socket pair, on which it sends one byte once it has read the block.
inline constexpr const char* kChannelVariable = "LUMENSTACK_HANDOFF";

/// The name the block's memory file carries (seen only in the process's own descriptor list).
inline constexpr const char* kBlockFileName = "lumenstack-filepaths";

/// The switch that starts the program in hand-off mode.
inline constexpr const char* kHandoffSwitch = "/c";

} // namespace handoff
