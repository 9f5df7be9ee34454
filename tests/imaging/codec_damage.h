// SPDX-License-Identifier: GPL-3.0-or-later
// Shared checks of the library-backed codecs' tests: damaged copies of a valid file must end in
// a clean failure (or a decode), never a crash; limits are restored after a test lowers them.
#pragma once

#include "imaging/codec.h"
#include "imaging/image.h"
#include "imaging/limits.h"

#include <gtest/gtest.h>

#include <algorithm>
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

/// Cuts a valid file at several offsets (0 and 1 byte included) and decodes each copy with
/// the codec itself and through detection with the format hint: every copy must fail with a
/// message. Cuts within `tailSlack` bytes of the end are skipped (bytes the reader may
/// legitimately not need, such as an optional footer). With a `step`, the file is cut every
/// `step` bytes instead (record formats, whose every record boundary is worth a cut).
inline void ExpectCutCopiesFail(const imaging::Codec& codec, const std::vector<uint8_t>& file,
                                size_t tailSlack = 0, size_t step = 0) {
    const size_t n = file.size();
    std::vector<size_t> cuts = {0, 1, 2, 5, 7, 13, 16, 17, 30, 40, 60, n / 4, n / 3, n / 2, (3 * n) / 4,
                                n - 40, n - 8, n - 2, n - 1};
    if (step) {
        cuts.clear();
        for (size_t cut = 1; cut < n; cut += step) cuts.push_back(cut);
    }
    for (size_t cut : cuts) {
        if (cut >= n || cut + tailSlack >= n) continue;
        const std::vector<uint8_t> copy(file.begin(), file.begin() + std::ptrdiff_t(cut));
        imaging::Image direct;
        EXPECT_FALSE(DecodeWith(codec, copy, direct)) << codec.name << " cut at " << cut << " of " << n;
        EXPECT_FALSE(direct.LastError().empty()) << codec.name << " cut at " << cut;
        imaging::Image detected;
        EXPECT_FALSE(detected.Decode(copy, codec.id)) << codec.name << " cut at " << cut << " of " << n;
        EXPECT_FALSE(detected.LastError().empty()) << codec.name << " cut at " << cut;
    }
}

/// Flips a few bits in many copies of a valid file (in its first `onlyFirstBytes` bytes when
/// given: headers and tables): each copy decodes to a valid image or fails with a message. A
/// fixed generator keeps a failure reproducible.
inline void ExpectFlippedCopiesSurvive(const imaging::Codec& codec, const std::vector<uint8_t>& file,
                                       int copies = 150, size_t onlyFirstBytes = 0) {
    uint32_t state = 12345;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    const size_t range = onlyFirstBytes ? std::min(onlyFirstBytes, file.size()) : file.size();
    for (int i = 0; i < copies; ++i) {
        std::vector<uint8_t> copy = file;
        const int flips = 1 + int(next() % 4);
        for (int f = 0; f < flips; ++f) copy[next() % range] ^= uint8_t(1u << (next() % 8));
        imaging::Image image;
        if (DecodeWith(codec, copy, image)) {
            EXPECT_TRUE(image.IsValid()) << codec.name << " copy " << i;
        } else {
            EXPECT_FALSE(image.LastError().empty()) << codec.name << " copy " << i;
        }
    }
}

/// A decompression bomb: a few bytes that declare `width` x `height` pixels, more than the pixel
/// limit. Through detection, a full decode and a header-only read both refuse it with a message
/// that names the pixel limit and both numbers, and no pixel buffer exists afterwards.
inline void ExpectPixelLimitRefusal(const std::vector<uint8_t>& bytes, int64_t width, int64_t height) {
    const std::string named = "more pixels than the limit (" + std::to_string(width) + " x " +
                              std::to_string(height) + " > " +
                              std::to_string(imaging::CurrentLimits().maxPixels) + " pixels)";
    for (const bool headerOnly : {false, true}) {
        SCOPED_TRACE(headerOnly ? "header only" : "full decode");
        imaging::Image image;
        image.SetHeaderOnly(headerOnly);
        EXPECT_FALSE(image.Decode(bytes));
        EXPECT_NE(image.LastError().find(named), std::string::npos) << image.LastError();
        EXPECT_TRUE(image.Pixels().empty());
        EXPECT_FALSE(image.IsValid());
    }
}

} // namespace codectest
