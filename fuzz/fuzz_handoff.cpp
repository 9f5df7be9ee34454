// libFuzzer target: the program's reader of the hand-off path block. Every record it returns
// must be a possible path, and writing the records again must read back the same.
#include "shellext/handoffblock.h"
#include "shellext/handoffwriter.h"

#include <climits>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> records = handoff::ParseHandoffBlock({data, size});
    for (const std::string& r : records)
        if (!handoff::IsHandoffPath(r)) __builtin_trap();
    std::vector<uint8_t> again = handoff::BuildHandoffBlock(records);
    if (handoff::ParseHandoffBlock(again) != records) __builtin_trap();
    return 0;
}
