// SPDX-License-Identifier: GPL-3.0-or-later
// The limits every codec checks before it allocates, kept in one place. The defaults follow
// what the most trusted image libraries adopt; tests and tools may lower them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace imaging {

struct Limits {
    int64_t maxSide = 1'000'000;            ///< pixels a side (libpng's own limit)
    int64_t maxPixels = 178'956'970;        ///< pixels an image (decompression-bomb limit)
    size_t maxAllocation = 256u << 20;      ///< one allocation other than the pixel buffer
    int maxJpegScans = 100;                 ///< progressive JPEG scans
    /// Corrupt-data warnings one JPEG may raise: damaged files decode with a warning, but a
    /// flood of them means garbage that would only cost time. The allowance grows with the
    /// picture, as the damage of a large camera photo does: each row of 8 x 8 blocks may raise
    /// one warning for every jpegBlocksPerWarning blocks across it, and any picture this many.
    int maxJpegWarnings = 1000;
    int jpegBlocksPerWarning = 16;
    int maxPngChunks = 1000;                ///< PNG ancillary chunks kept in the cache
    size_t maxPngChunkSize = 8'000'000;     ///< bytes of one PNG ancillary chunk
    size_t maxPngTextSize = 1'000'000;      ///< decompressed bytes of one text chunk
    int maxFrames = 1000;                   ///< animation frames / pages a file
    int maxIconEntries = 256;               ///< entries of an icon directory
    size_t maxExifSize = 65'533;            ///< one APP1 segment's payload
    size_t maxXmpSize = 1'000'000;          ///< one XMP packet, as a PNG text chunk's limit
    size_t maxIptcSize = 65'000;            ///< IPTC datasets: what one JPEG APP13 segment holds
    size_t maxIccProfile = 4u << 20;        ///< one colour profile
    /// Heap the whole process may hold when a large buffer is asked for. Each decode stays
    /// within the limits above, but decodes, the batch's look-ahead, copies and the mark are
    /// alive together; this keeps their sum, and the program around them, under 1 GiB.
    uint64_t maxProcessMemory = 896ull << 20;
};

/// The limits in force (process-wide).
Limits& CurrentLimits();

/// Checks a width x height image of `bytesPerPixel` against the limits. Returns an empty
/// string when it fits, else the reason ("image too large: ...").
std::string CheckImageSize(int64_t width, int64_t height, int64_t bytesPerPixel);

/// Checks one auxiliary allocation (tables, strips, decompression buffers), against the
/// allocation limit and the process budget.
std::string CheckAllocation(uint64_t bytes);

/// The cores this process may run on: its CPU affinity (as `nproc` counts), which taskset,
/// containers and batch schedulers narrow; std::thread::hardware_concurrency counts every
/// core of the machine, and a batch confined to two of fifteen ran fifteen workers. At least 1.
unsigned UsableCores();

/// Bytes the process holds on its heap now, as the allocator counts them.
uint64_t HeapInUse();

/// Checks that `bytes` more fit in the process budget beside what is in use now, and under
/// the calling thread's cap (see BufferCap). Returns an empty string or the reason. A codec
/// that allocates several large buffers asks once for their sum.
std::string CheckMemory(uint64_t bytes);

/// While one lives, large buffers asked for on its thread are refused above `bytes`. The
/// batch decodes the next file ahead under a cap, so a big picture waits for its turn
/// instead of being held beside the current one.
class BufferCap {
public:
    explicit BufferCap(uint64_t bytes);
    ~BufferCap();
    BufferCap(const BufferCap&) = delete;
    BufferCap& operator=(const BufferCap&) = delete;

private:
    uint64_t previous_;
};

/// The calling thread's cap (BufferCap), for work it hands to a thread of its own.
uint64_t CurrentBufferCap();

/// True when a check on this thread refused a buffer for want of memory (the budget or the
/// cap) since the last call, which clears it. The batch then retries the file when nothing
/// else is held.
bool TakeMemoryRefusal();

} // namespace imaging
