// SPDX-License-Identifier: GPL-3.0-or-later
#include "imaging/hugepages.h"

#include <sys/mman.h>
#include <unistd.h>

namespace imaging {

namespace {

/// Below this a buffer spans too few huge pages to matter.
constexpr size_t kAdvisedBytes = 4u << 20;

} // namespace

void AdviseHugePages(void* p, size_t bytes) {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    if (!p || bytes < kAdvisedBytes) return;
    // The advice takes whole pages; the buffer's first and last partial ones keep theirs.
    const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
    const uintptr_t start = (uintptr_t(p) + page - 1) & ~(page - 1);
    const uintptr_t end = (uintptr_t(p) + bytes) & ~(page - 1);
    if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
    // The sanitizers' allocator keeps its own mappings.
    (void)p;
    (void)bytes;
#endif
}

void ReserveAdvised(std::vector<uint8_t>& buffer, size_t bytes) {
    if (bytes < kAdvisedBytes || buffer.capacity() >= bytes) return;
    buffer.reserve(bytes);
    AdviseHugePages(buffer.data(), buffer.capacity());
}

} // namespace imaging
