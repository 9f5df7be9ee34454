// SPDX-License-Identifier: GPL-3.0-or-later
// The picture as interleaved 8-bit RGB or RGBA rows, as the libraries of the newer formats
// (libwebp, libavif, libjxl) take it.
#pragma once

#include "../image.h"

#include <cstdint>
#include <vector>

namespace imaging {

/// The rows of `image`, top first: RGBA when it has alpha, else RGB. A 24-bit picture without
/// alpha is handed over as it is (no copy); palette pictures and alpha are expanded into
/// `buffer`. `stride` receives the bytes a row. Throws std::bad_alloc when memory runs out.
const uint8_t* PackRgbRows(const Image& image, std::vector<uint8_t>& buffer, size_t& stride);

} // namespace imaging
