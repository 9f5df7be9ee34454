// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target: the program's reader of the hand-off path block. Every record it returns
// must be a possible path, and writing the records again must read back the same. The block
// also travels the whole way, through the channel the library hands the program, and must
// arrive as the parser reads it, with the event reaching the library. The body is in
// handoffentry.cpp, which the test suite also calls on the kept blocks.
#include "handoffentry.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string problem = fuzzentry::ReplayHandoffBlock({data, size});
    if (!problem.empty()) {
        std::fprintf(stderr, "fuzz_handoff: %s\n", problem.c_str());
        __builtin_trap();
    }
    return 0;
}
