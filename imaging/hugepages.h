// SPDX-License-Identifier: GPL-3.0-or-later
// Large buffers on huge pages: a picture's pixels and a file's bytes are tens of megabytes,
// touched page by page as they are filled, and on 4 KB pages each page is a fault of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace imaging {

/// Asks the kernel to back the whole pages of [p, p + bytes) with huge pages where it gives
/// them on request (transparent huge pages in "madvise" mode). Call it before the memory is
/// first touched. Buffers below a few megabytes are left alone; nothing happens where the
/// kernel says no.
void AdviseHugePages(void* p, size_t bytes);

/// Gives `buffer` room for `bytes`, advised as above, without touching it: a resize or assign
/// that follows fills it in place.
void ReserveAdvised(std::vector<uint8_t>& buffer, size_t bytes);

} // namespace imaging
