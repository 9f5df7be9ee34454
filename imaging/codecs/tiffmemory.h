// SPDX-License-Identifier: GPL-3.0-or-later
// libtiff over memory: the client procedures that read a byte span (through the repair
// patches) or write into a growing buffer, and the open options every TIFF file gets (the
// allocation cap and our message handlers). Shared by the TIFF reader and writer.
#pragma once

#include "tiffrepair.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <tiffio.h>

namespace imaging::tiffmemory {

constexpr size_t kMessageSize = 512;

// libtiff's messages for one open file. The first error is kept: later ones are usually
// consequences of it. Warnings are dropped (they would go to stderr by default), except that
// libtiff reports a directory entry whose data lies past the end of the file only as a
// warning ("IO error ... tag ignored"): we note it, since it means a cut file.
struct Messages {
    char error[kMessageSize] = {};
    bool truncated = false;
};

/// Closes the file libtiff has open (flushing what a writer still holds).
struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

/// The file libtiff reads from `data` or writes into `out`, as the client procedures see it.
struct MemoryFile {
    const uint8_t* data = nullptr;       // reading
    std::vector<uint8_t>* out = nullptr; // writing
    uint64_t size = 0;
    uint64_t pos = 0;
    bool failed = false;
    std::vector<tiffrepair::Patch> patches; // read in place of the file's own bytes

    uint64_t Size() const { return out ? out->size() : size; }
    const uint8_t* Data() const { return out ? out->data() : data; }
};

/// Opens `file` through libtiff in `mode` ("rm": read, never mapped; "w": write into
/// file.out), with the kit's per-allocation cap and `messages` taking libtiff's errors and
/// warnings. Null when libtiff refuses, with its reason in messages.error if it gave one.
TiffPtr OpenMemory(MemoryFile& file, const char* mode, Messages& messages);

} // namespace imaging::tiffmemory
