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
    /// flood of them means garbage that would only cost time.
    int maxJpegWarnings = 1000;
    int maxPngChunks = 1000;                ///< PNG ancillary chunks kept in the cache
    size_t maxPngChunkSize = 8'000'000;     ///< bytes of one PNG ancillary chunk
    size_t maxPngTextSize = 1'000'000;      ///< decompressed bytes of one text chunk
    int maxFrames = 1000;                   ///< animation frames / pages a file
    int maxIconEntries = 256;               ///< entries of an icon directory
    size_t maxExifSize = 65'533;            ///< one APP1 segment's payload
    size_t maxIccProfile = 4u << 20;        ///< one colour profile
};

/// The limits in force (process-wide).
Limits& CurrentLimits();

/// Checks a width x height image of `bytesPerPixel` against the limits. Returns an empty
/// string when it fits, else the reason ("image too large: ...").
std::string CheckImageSize(int64_t width, int64_t height, int64_t bytesPerPixel);

/// Checks one auxiliary allocation (tables, strips, decompression buffers).
std::string CheckAllocation(uint64_t bytes);

} // namespace imaging
