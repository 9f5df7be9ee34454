// Shared checks of the library-backed codecs' tests: damaged copies of a valid file must end in
// a clean failure (or a decode), never a crash; limits are restored after a test lowers them.
#pragma once

#include "imaging/codec.h"
#include "imaging/image.h"
#include "imaging/limits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace codectest {

/// Restores the process-wide limits when it goes out of scope.
struct LimitsGuard {
    imaging::Limits saved = imaging::CurrentLimits();
    ~LimitsGuard() { imaging::CurrentLimits() = saved; }
};

/// Decodes `bytes` with the codec itself; the message is in image.LastError() on failure.
inline bool DecodeWith(const imaging::Codec& codec, const std::vector<uint8_t>& bytes,
                       imaging::Image& image, imaging::DecodeParams params = {}) {
    return codec.decode(std::span<const uint8_t>(bytes.data(), bytes.size()), image, params);
}

/// Cuts the file at several offsets (0 and 1 byte included): every cut copy must fail with a
/// message. `tailSlack` bytes at the end may be missing without failing (formats whose last
/// bytes the reader does not need).
inline void ExpectCutCopiesFail(const imaging::Codec& codec, const std::vector<uint8_t>& file,
                                size_t tailSlack = 0) {
    size_t n = file.size();
    std::vector<size_t> cuts = {0, 1, 2, 7, 16, 40, n / 4, n / 2, (3 * n) / 4, n - 8, n - 1};
    for (size_t cut : cuts) {
        if (cut >= n || cut + tailSlack >= n) continue;
        std::vector<uint8_t> copy(file.begin(), file.begin() + std::ptrdiff_t(cut));
        imaging::Image image;
        bool ok = DecodeWith(codec, copy, image);
        EXPECT_FALSE(ok) << codec.name << " cut at " << cut << " of " << n;
        if (!ok) {
            EXPECT_FALSE(image.LastError().empty()) << "cut at " << cut;
        }
    }
}

/// Flips a few bits in many copies: each copy either decodes to a valid image or fails with a
/// message. The generator is fixed so a failure can be reproduced.
inline void ExpectFlippedCopiesSurvive(const imaging::Codec& codec,
                                       const std::vector<uint8_t>& file, int copies = 150) {
    uint32_t state = 12345;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (int i = 0; i < copies; ++i) {
        std::vector<uint8_t> copy = file;
        int flips = 1 + int(next() % 4);
        for (int f = 0; f < flips; ++f)
            copy[next() % copy.size()] ^= uint8_t(1u << (next() % 8));
        imaging::Image image;
        bool ok = DecodeWith(codec, copy, image);
        if (ok) {
            EXPECT_TRUE(image.IsValid()) << "copy " << i;
        } else {
            EXPECT_FALSE(image.LastError().empty()) << "copy " << i;
        }
    }
}

} // namespace codectest
