// SPDX-License-Identifier: GPL-3.0-or-later
// What the HEIF reader needs to know of a file's boxes that libheif keeps to itself: the
// primary item's type and its geometric transforms (rotation, mirroring, clean aperture), in
// the order they apply, and the entity groups the file declares. Read from the bytes, bounds
// checked, without libheif.
#pragma once

#include "../codec.h"

#include <cstdint>
#include <string>
#include <vector>

namespace imaging::heifboxes {

/// One transformative property of the primary item.
struct Transform {
    enum Kind { Rotate, Mirror, Crop } kind = Rotate;
    int quarterTurns = 0; ///< Rotate: anticlockwise, 0-3
    int axis = 0;         ///< Mirror: the property's axis field (0 or 1)
    /// Crop: the clean aperture as numerator/denominator pairs: width, height, horizontal and
    /// vertical offset of its centre from the picture's centre.
    int64_t clap[8] = {};
};

struct PrimaryItem {
    bool found = false;      ///< the boxes were read and name a primary item
    std::string type;        ///< its item type ("av01", "hvc1", "grid", "unci", ...)
    /// The grouping type when the primary "item" is an entity group ("pymd": a pyramid of
    /// layers, "altr": alternatives); empty for an item.
    std::string groupType;
    std::vector<Transform> transforms;
};

/// Reads the top-level "meta" box. `found` is false when the file has none that reads.
PrimaryItem ReadPrimaryItem(ByteSpan data);

} // namespace imaging::heifboxes
