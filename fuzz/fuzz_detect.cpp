// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target for content detection across every codec, as a file of unknown type is
// opened. The body is in codecentry.cpp.
#include "codecentry.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzentry::LowerToFuzzLimits(imaging::CurrentLimits());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string problem = fuzzentry::DecodeWithDetection({data, size});
    if (!problem.empty()) {
        std::fprintf(stderr, "fuzz_detect: %s\n", problem.c_str());
        __builtin_trap();
    }
    return 0;
}
