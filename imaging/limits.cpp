// SPDX-License-Identifier: GPL-3.0-or-later
#include "limits.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <malloc.h>
#include <sched.h>
#include <thread>

// Under AddressSanitizer the allocator is the sanitizer's, and glibc's counters stay at zero;
// the sanitizer's own count is then the one to read. Weak: absent in ordinary builds.
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace imaging {

namespace {

/// Buffers below this are not worth asking the allocator for its count.
constexpr uint64_t kSmallBuffer = 1u << 20;

thread_local uint64_t t_cap = UINT64_MAX;
thread_local bool t_refused = false;

std::string MegaBytes(uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%" PRIu64 " MB", (bytes + (1u << 20) - 1) >> 20);
    return text;
}

} // namespace

Limits& CurrentLimits() {
    static Limits limits;
    return limits;
}

std::string CheckImageSize(int64_t width, int64_t height, int64_t bytesPerPixel) {
    const Limits& l = CurrentLimits();
    if (width <= 0 || height <= 0) return "invalid image size";
    // The numbers go into the message: a user who meets a limit can see which and by how much.
    if (width > l.maxSide || height > l.maxSide)
        return "image too large: side above the limit (" + std::to_string(std::max(width, height)) + " > " +
               std::to_string(l.maxSide) + " pixels)";
    if (width * height > l.maxPixels)
        return "image too large: more pixels than the limit (" + std::to_string(width) + " x " +
               std::to_string(height) + " > " + std::to_string(l.maxPixels) + " pixels)";
    // width and height are at most 1e6 here, so the products below cannot overflow.
    const uint64_t bytes = uint64_t(width) * uint64_t(height) * uint64_t(std::max<int64_t>(bytesPerPixel, 0));
    if (bytes > uint64_t(l.maxPixels) * 4)
        return "image too large: pixel buffer above the limit (" + MegaBytes(bytes) + ")";
    return bytes > 0 ? CheckMemory(bytes) : std::string();
}

std::string CheckAllocation(uint64_t bytes) {
    if (bytes > CurrentLimits().maxAllocation) return "allocation above the memory limit";
    return CheckMemory(bytes);
}

unsigned UsableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return unsigned(n);
    }
    // More than CPU_SETSIZE cores, or no answer: the machine's count.
    return std::max(1u, std::thread::hardware_concurrency());
}

uint64_t HeapInUse() {
    if (__sanitizer_get_current_allocated_bytes) return __sanitizer_get_current_allocated_bytes();
    const struct mallinfo2 m = mallinfo2();
    return uint64_t(m.uordblks) + uint64_t(m.hblkhd);
}

std::string CheckMemory(uint64_t bytes) {
    if (bytes < kSmallBuffer) return {};
    if (bytes > t_cap) {
        t_refused = true;
        return "not enough memory: " + MegaBytes(bytes) + " asked for while another picture is held";
    }
    const uint64_t budget = CurrentLimits().maxProcessMemory;
    const uint64_t inUse = HeapInUse();
    if (bytes > budget || inUse > budget - bytes) {
        t_refused = true;
        return "not enough memory: the picture needs " + MegaBytes(bytes) + ", " +
               MegaBytes(inUse) + " of the " + MegaBytes(budget) + " the program may hold are in use";
    }
    return {};
}

BufferCap::BufferCap(uint64_t bytes) : previous_(t_cap) { t_cap = bytes; }
BufferCap::~BufferCap() { t_cap = previous_; }

uint64_t CurrentBufferCap() { return t_cap; }

bool TakeMemoryRefusal() {
    const bool refused = t_refused;
    t_refused = false;
    return refused;
}

} // namespace imaging
