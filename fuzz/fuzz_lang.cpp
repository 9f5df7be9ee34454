// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target: the language-file lookup. Any bytes must give a text no longer than the
// cut, whatever the sections, keys, quotes and encodings hold. The body is in langentry.cpp.
#include "langentry.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string problem = fuzzentry::ReplayLangFile({data, size});
    if (!problem.empty()) {
        std::fprintf(stderr, "fuzz_lang: %s\n", problem.c_str());
        __builtin_trap();
    }
    return 0;
}
