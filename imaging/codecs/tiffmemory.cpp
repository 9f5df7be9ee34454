// SPDX-License-Identifier: GPL-3.0-or-later
// The libtiff client procedures over memory and the options every TIFF file is opened with.
#include "tiffmemory.h"

#include "../limits.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

namespace imaging::tiffmemory {

namespace {

// Lets libtiff work on a file held in memory. OpenMemory gathers the options through MakeOptions
// and hands libtiff the MemoryFile as its handle; the read, write and seek procedures then share
// its one position, pos. OnError and OnWarning fill the caller's Messages, where the first error
// stays until the caller clears it.
int OnError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* m = static_cast<Messages*>(user);
    if (m && m->error[0] == '\0') std::vsnprintf(m->error, sizeof m->error, fmt, ap);
    return 1; // handled: keeps libtiff's global handler (stderr) quiet
}

int OnWarning(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
    auto* m = static_cast<Messages*>(user);
    char text[kMessageSize];
    std::vsnprintf(text, sizeof text, fmt, ap);
    if (m && std::strstr(text, "IO error")) m->truncated = true;
    return 1;
}

struct OptionsDeleter {
    void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

// Per-allocation cap and our message handlers, for reading and writing alike.
std::unique_ptr<TIFFOpenOptions, OptionsDeleter> MakeOptions(Messages& messages) {
    std::unique_ptr<TIFFOpenOptions, OptionsDeleter> opts(TIFFOpenOptionsAlloc());
    if (!opts) return opts;
    // tmsize_t is signed: a larger limit is clamped first, or the cast could turn it negative.
    size_t cap = std::min<size_t>(CurrentLimits().maxAllocation, size_t(INT64_MAX));
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts.get(), tmsize_t(cap));
    TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), OnError, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), OnWarning, &messages);
    return opts;
}

tmsize_t ReadProc(thandle_t h, void* buf, tmsize_t count) {
    auto* f = static_cast<MemoryFile*>(h);
    if (count <= 0) return 0;
    // A seek may leave pos past the end; that reads as zero bytes, where a plain subtraction would
    // wrap.
    uint64_t available = f->pos < f->Size() ? f->Size() - f->pos : 0;
    uint64_t n = std::min<uint64_t>(available, uint64_t(count));
    if (n) std::memcpy(buf, f->Data() + f->pos, size_t(n));
    // Patches are placed by file offset, so they go in before pos advances.
    if (n && !f->patches.empty())
        tiffrepair::ApplyPatches(f->patches, f->pos, static_cast<uint8_t*>(buf), size_t(n));
    f->pos += n;
    return tmsize_t(n);
}

tmsize_t WriteProc(thandle_t h, void* buf, tmsize_t count) {
    auto* f = static_cast<MemoryFile*>(h);
    if (!f->out || count < 0) return -1;
    uint64_t end = f->pos + uint64_t(count);
    try {
        // Only ever grows: a write behind the end overwrites in place, and one starting past it
        // leaves zeros in the gap.
        if (end > f->out->size()) f->out->resize(size_t(end));
    } catch (const std::bad_alloc&) {
        f->failed = true;
        return -1;
    }
    if (count) std::memcpy(f->out->data() + f->pos, buf, size_t(count));
    f->pos = end;
    return count;
}

toff_t SeekProc(thandle_t h, toff_t offset, int whence) {
    auto* f = static_cast<MemoryFile*>(h);
    int64_t base = whence == SEEK_SET   ? 0
                   : whence == SEEK_CUR ? int64_t(f->pos)
                                        : int64_t(f->Size());
    // A backward step arrives as a wrapped unsigned offset, and the signed cast restores it: pos
    // 100 with -20 gives 80.
    int64_t target = whence == SEEK_SET ? int64_t(offset) : base + int64_t(offset);
    if (target < 0) return toff_t(-1);
    f->pos = uint64_t(target);
    return f->pos;
}

int CloseProc(thandle_t) {
    return 0;
}
toff_t SizeProc(thandle_t h) {
    return static_cast<MemoryFile*>(h)->Size();
}
int MapProc(thandle_t, void**, toff_t*) {
    return 0;
}
void UnmapProc(thandle_t, void*, toff_t) {}

} // namespace

TiffPtr OpenMemory(MemoryFile& file, const char* mode, Messages& messages) {
    auto opts = MakeOptions(messages);
    if (!opts) return nullptr;
    // libtiff keeps the addresses of file and messages, so both must outlive the returned handle;
    // opts may be freed here because its settings are copied at opening.
    return TiffPtr(TIFFClientOpenExt("memory", mode, &file, ReadProc, WriteProc, SeekProc,
                                     CloseProc, SizeProc, MapProc, UnmapProc, opts.get()));
}

} // namespace imaging::tiffmemory
