// The file-manager library's side of the hand-off: building the path block, putting it where
// the program finds it, starting the program with "/c" and waiting until it has read the
// block. No Qt.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace handoff {

/// Whether a path can travel in the block: not empty, no carriage return (it would split the
/// record) and at most PATH_MAX - 1 bytes.
bool IsHandoffPath(std::string_view path);

/// The block's bytes: each path followed by a carriage return, then one NUL. The size is the
/// sum of the path lengths plus one per path plus one. The caller passes valid paths only.
std::vector<uint8_t> BuildHandoffBlock(const std::vector<std::string>& paths);

enum class HandoffOutcome {
    Signalled,     ///< the program read the block and set the event
    ProgramExited, ///< the program ended without setting the event
    NotStarted,    ///< the program could not be started
    TimedOut,      ///< the program still runs but did not set the event in time
    BlockFailed,   ///< the block or the event could not be created (another hand-off runs)
};

/// Runs one hand-off: creates the block (failing, never replacing, when one exists already)
/// and the event, starts `program` with the single argument "/c", and waits for the event in
/// short slices, no longer than `limit`, and not at all once the program has ended. Both names
/// are removed before returning, whatever the outcome.
HandoffOutcome RunHandoff(const std::vector<uint8_t>& block, const std::string& program,
                          std::chrono::milliseconds limit = std::chrono::seconds(30));

} // namespace handoff
