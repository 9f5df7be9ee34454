// SPDX-License-Identifier: GPL-3.0-or-later
// The containers JPEG files keep XMP and IPTC in, made and read the same way by the JPEG
// writer and by the engine, which rewrites a JPEG's segments without decoding it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace imaging {

/// The largest XMP packet one JPEG APP1 segment holds after its signature.
inline constexpr size_t kJpegXmpMax = 65533 - 29;

/// The APP1 payload of an XMP packet: "http://ns.adobe.com/xap/1.0/\0" and the packet. Empty
/// when the packet is empty or does not fit one segment.
std::vector<uint8_t> XmpApp1Payload(std::span<const uint8_t> packet);

/// The APP13 payload of IPTC datasets: "Photoshop 3.0\0" and one image resource, IPTC-NAA
/// (0x0404), holding them. Empty when there are none or they do not fit one segment.
std::vector<uint8_t> IptcApp13Payload(std::span<const uint8_t> datasets);

/// The data of the first IPTC-NAA resource (0x0404) of a Photoshop image-resource block (the
/// bytes after "Photoshop 3.0\0"); empty when there is none or the block breaks before it.
std::span<const uint8_t> IptcInResources(std::span<const uint8_t> resources);

} // namespace imaging
