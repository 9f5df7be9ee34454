// SPDX-License-Identifier: GPL-3.0-or-later
#include "metadatablocks.h"

#include <cstring>

namespace imaging {

namespace {

constexpr char kPhotoshop[] = "Photoshop 3.0"; // with its NUL: 14 bytes
constexpr uint16_t kIptcResource = 0x0404;

} // namespace

std::vector<uint8_t> XmpApp1Payload(std::span<const uint8_t> packet) {
    if (packet.empty() || packet.size() > kJpegXmpMax) return {};
    static constexpr char kSignature[] = "http://ns.adobe.com/xap/1.0/";
    std::vector<uint8_t> payload(kSignature, kSignature + sizeof kSignature);
    payload.insert(payload.end(), packet.begin(), packet.end());
    return payload;
}

std::vector<uint8_t> IptcApp13Payload(std::span<const uint8_t> datasets) {
    // signature, "8BIM", the id, an empty name padded to two bytes, the size, the data padded
    // to an even length
    const size_t total = sizeof kPhotoshop + 4 + 2 + 2 + 4 + datasets.size() + (datasets.size() & 1);
    if (datasets.empty() || total > 65533) return {};
    std::vector<uint8_t> payload(kPhotoshop, kPhotoshop + sizeof kPhotoshop);
    payload.insert(payload.end(), {'8', 'B', 'I', 'M', uint8_t(kIptcResource >> 8), uint8_t(kIptcResource & 0xFF), 0, 0});
    const uint32_t size = uint32_t(datasets.size());
    payload.insert(payload.end(), {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size)});
    payload.insert(payload.end(), datasets.begin(), datasets.end());
    if (datasets.size() & 1) payload.push_back(0);
    return payload;
}

std::span<const uint8_t> IptcInResources(std::span<const uint8_t> r) {
    size_t at = 0;
    // Each resource takes at least 12 bytes, so the walk ends within the block's size.
    while (at + 12 <= r.size()) {
        if (std::memcmp(r.data() + at, "8BIM", 4) != 0) return {};
        const uint16_t id = uint16_t((r[at + 4] << 8) | r[at + 5]);
        size_t pos = at + 6;
        const size_t nameBytes = 1 + size_t(r[pos]);
        pos += nameBytes + (nameBytes & 1); // the name with its length, padded to even
        if (pos + 4 > r.size()) return {};
        const size_t size = (size_t(r[pos]) << 24) | (size_t(r[pos + 1]) << 16) | (size_t(r[pos + 2]) << 8) | r[pos + 3];
        pos += 4;
        if (size > r.size() - pos) return {};
        if (id == kIptcResource) return r.subspan(pos, size);
        at = pos + size + (size & 1);
    }
    return {};
}

} // namespace imaging
