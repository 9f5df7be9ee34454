// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target for the EXIF carry-over: the APP1 segment of a JPEG source is parsed and
// rebuilt for the new file. The body is in exifentry.cpp.
#include "exifentry.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string problem = fuzzentry::ReplayExif({data, size});
    if (!problem.empty()) {
        std::fprintf(stderr, "fuzz_exif: %s\n", problem.c_str());
        __builtin_trap();
    }
    return 0;
}
