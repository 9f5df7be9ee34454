// SPDX-License-Identifier: GPL-3.0-or-later
// The body of fuzz_handoff (see handoffentry.h).
#include "handoffentry.h"

#include "shellext/handoffblock.h"
#include "shellext/handoffnames.h"
#include "shellext/handoffwriter.h"

#include <chrono>
#include <cstdlib>
#include <vector>

namespace fuzzentry {

// Checks the block parser against itself, then against the real channel, with this process playing
// both the library and the program. The records parsed first are the reference for the rewritten
// block and for what arrives through the channel. The first property that breaks ends the run with
// its text.
std::string ReplayHandoffBlock(std::span<const uint8_t> bytes) {
    std::vector<std::string> records = handoff::ParseHandoffBlock(bytes);
    for (const std::string& r : records)
        if (!handoff::IsHandoffPath(r)) return "a record is not a possible path: " + r;
    std::vector<uint8_t> again = handoff::BuildHandoffBlock(records);
    if (handoff::ParseHandoffBlock(again) != records) return "the records written again read back differently";

    handoff::HandoffChannel channel;
    if (!channel.Create(std::vector<uint8_t>(bytes.begin(), bytes.end()))) return {}; // out of descriptors
    // Must come before the block is opened; the final 1 overwrites the value an earlier input
    // left.
    setenv(handoff::kChannelVariable, channel.HandOverProgramEnds().c_str(), 1);
    std::vector<std::string> read;
    const bool opened = handoff::OpenHandoffBlock(read);
    // An empty block is no block.
    if (opened != !bytes.empty()) return "the channel opened a block it should not, or missed one";
    if (read != records) return "the block read through the channel differs from the parsed one";
    if (!handoff::SignalHandoff()) return "signalling the hand-off failed";
    // No waiting is needed, since the signal was sent just above in this same process.
    if (channel.Wait(std::chrono::milliseconds(0)) != handoff::HandoffChannel::State::Signalled)
        return "the signal did not reach the library's end";
    return {};
}

} // namespace fuzzentry
