// SPDX-License-Identifier: GPL-3.0-or-later
// Nearest-palette-colour lookup shared by the pixel operations, with a cache so that photos
// with many repeated colours do not search the palette for every pixel.
#pragma once

#include "imaging/image.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace imaging::ops {

/// Maps RGB colours to the index of the nearest palette entry (Euclidean distance in RGB; the
/// first of equally near entries wins). Entries with alpha 0 are the transparent index: they
/// are only chosen when the palette has no opaque entry, so that drawing a colour onto a GIF
/// never turns pixels transparent by accident.
///
/// The cache is exact: it is keyed by the full 24-bit colour (direct-mapped, 64K slots), so the
/// answer is always the true nearest entry. One matcher belongs to one thread.
class PaletteMatcher {
public:
    explicit PaletteMatcher(const std::vector<Rgba>& palette) {
        for (size_t i = 0; i < palette.size() && i < 256; ++i)
            if (palette[i].a != 0) candidates_.push_back(uint8_t(i));
        if (candidates_.empty())
            for (size_t i = 0; i < palette.size() && i < 256; ++i) candidates_.push_back(uint8_t(i));
        for (uint8_t i : candidates_) {
            const Rgba& c = palette[i];
            entries_.push_back(Entry{int(c.r), int(c.g), int(c.b), i});
        }
        cache_ = std::make_unique<uint64_t[]>(kSlots);
        for (size_t i = 0; i < kSlots; ++i) cache_[i] = kEmpty;
    }

    uint8_t Nearest(int r, int g, int b) {
        uint32_t key = (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
        // a cheap mix so that smooth gradients spread over the slots
        uint32_t slot = ((key * 2654435761u) >> 16) & (kSlots - 1);
        uint64_t e = cache_[slot];
        if ((e >> 8) == key && e != kEmpty) return uint8_t(e & 0xFF);
        uint8_t best = Search(r, g, b);
        cache_[slot] = (uint64_t(key) << 8) | best;
        return best;
    }
    uint8_t Nearest(Rgba c) { return Nearest(c.r, c.g, c.b); }

private:
    struct Entry {
        int r, g, b;
        uint8_t index;
    };
    static constexpr size_t kSlots = 65536;
    static constexpr uint64_t kEmpty = ~uint64_t(0);

    uint8_t Search(int r, int g, int b) const {
        if (entries_.empty()) return 0;
        int bestDist = 1 << 30;
        uint8_t best = entries_.front().index;
        for (const Entry& e : entries_) {
            int dr = e.r - r, dg = e.g - g, db = e.b - b;
            int d = dr * dr + dg * dg + db * db;
            if (d < bestDist) {
                bestDist = d;
                best = e.index;
                if (d == 0) break;
            }
        }
        return best;
    }

    std::vector<uint8_t> candidates_;
    std::vector<Entry> entries_;
    std::unique_ptr<uint64_t[]> cache_;
};

} // namespace imaging::ops
