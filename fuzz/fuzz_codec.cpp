// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target for one decoder of the imaging kit: the format table's row whose name (in
// lower case) the environment's LUMEN_FUZZ_FORMAT gives. With LUMEN_FUZZ_LIST set it prints
// every row's name and exits, so the scripts take the list of targets from the table.
// Each input is decoded in header-only mode and fully (first and a later frame); the body is
// in codecentry.cpp, which the test suite also calls on the kept inputs.
#include "codecentry.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

const imaging::Codec* gCodec = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (std::getenv("LUMEN_FUZZ_LIST")) {
        for (const imaging::Codec* codec : imaging::FormatRows())
            std::printf("%s\n", fuzzentry::LowerName(*codec).c_str());
        std::exit(0);
    }
    const char* wanted = std::getenv("LUMEN_FUZZ_FORMAT");
    if (wanted) gCodec = fuzzentry::CodecNamed(wanted);
    if (!gCodec) {
        std::fprintf(stderr, "fuzz_codec: set LUMEN_FUZZ_FORMAT to a format name (LUMEN_FUZZ_LIST=1 lists them)\n");
        std::exit(2);
    }
    fuzzentry::LowerToFuzzLimits(imaging::CurrentLimits());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string problem = fuzzentry::DecodeWithCodec(*gCodec, {data, size});
    if (!problem.empty()) {
        std::fprintf(stderr, "fuzz_codec: %s\n", problem.c_str());
        __builtin_trap();
    }
    return 0;
}
