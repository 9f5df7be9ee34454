// SPDX-License-Identifier: GPL-3.0-or-later
// The file-manager library's side of the hand-off: building the path block, handing it to the
// program it starts with "/c" through inherited descriptors, and waiting until the program has
// read it. No Qt.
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
    ProgramExited, ///< the program ended, or let go of the event, without setting it
    NotStarted,    ///< the program could not be started
    TimedOut,      ///< the program still runs but did not set the event in time
    BlockFailed,   ///< the block or the event could not be created (out of descriptors)
};

/// The private channel of one hand-off: the block in a sealed memory file and the event as a
/// socket pair. Nothing of it has a name another process could open, take first or find left
/// over; it is gone when the last process holding it ends.
class HandoffChannel {
  public:
    enum class State { Pending, Signalled, Closed };

    HandoffChannel() = default;
    ~HandoffChannel();
    HandoffChannel(const HandoffChannel&) = delete;
    HandoffChannel& operator=(const HandoffChannel&) = delete;

    /// Puts `block` into a new sealed memory file and creates the event. False when the system
    /// refuses either (out of descriptors or memory).
    bool Create(const std::vector<uint8_t>& block);

    /// The two descriptors the started program must inherit, and the value of
    /// kChannelVariable that names them.
    int BlockDescriptor() const { return block_; }
    int EventDescriptor() const { return theirs_; }
    std::string VariableValue() const;

    /// Closes this process's copies of the program's two descriptors once the program holds
    /// them, so that the event reports Closed when the program lets go of its end.
    void CloseProgramEnds();
    /// For a reader in this same process: hands over the program's two descriptors (the
    /// reader closes them) and returns the variable's value.
    std::string HandOverProgramEnds();

    /// Waits up to `limit` for the program: Signalled once it sent its byte, Closed when its
    /// end is gone without one (it ended), Pending otherwise.
    State Wait(std::chrono::milliseconds limit);

  private:
    int block_ = -1;
    int theirs_ = -1;
    int ours_ = -1;
};

/// Runs one hand-off: creates the channel, starts `program` with the single argument "/c",
/// the channel's descriptors and kChannelVariable, and waits for the event in short slices, no
/// longer than `limit`, and not at all once the program has ended. Leaves nothing behind,
/// however it ends: the channel has no names and dies with its last holder.
HandoffOutcome RunHandoff(const std::vector<uint8_t>& block, const std::string& program,
                          std::chrono::milliseconds limit = std::chrono::seconds(30));

} // namespace handoff
