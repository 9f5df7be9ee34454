// libFuzzer target: the program's reader of the hand-off path block. Every record it returns
// must be a possible path, and writing the records again must read back the same. The block
// also travels the whole way, through the channel the library hands the program, and must
// arrive as the parser reads it, with the event reaching the library.
#include "shellext/handoffblock.h"
#include "shellext/handoffnames.h"
#include "shellext/handoffwriter.h"

#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> records = handoff::ParseHandoffBlock({data, size});
    for (const std::string& r : records)
        if (!handoff::IsHandoffPath(r)) __builtin_trap();
    std::vector<uint8_t> again = handoff::BuildHandoffBlock(records);
    if (handoff::ParseHandoffBlock(again) != records) __builtin_trap();

    handoff::HandoffChannel channel;
    if (!channel.Create(std::vector<uint8_t>(data, data + size))) return 0; // out of descriptors
    setenv(handoff::kChannelVariable, channel.HandOverProgramEnds().c_str(), 1);
    std::vector<std::string> read;
    const bool opened = handoff::OpenHandoffBlock(read);
    // An empty block is no block.
    if (opened != (size > 0) || read != records) __builtin_trap();
    if (!handoff::SignalHandoff()) __builtin_trap();
    if (channel.Wait(std::chrono::milliseconds(0)) != handoff::HandoffChannel::State::Signalled)
        __builtin_trap();
    return 0;
}
