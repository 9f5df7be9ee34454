// SPDX-License-Identifier: GPL-3.0-or-later
// The library's object and lock counts, and identifier comparison.
#include "shellext/module.h"

#include "shellext/tobrelapi.h"

#include <atomic>
#include <cctype>

namespace tobrel {

namespace {
// Atomic, so objects and locks may be counted from several threads at once.
std::atomic<long> g_objects{0};
std::atomic<long> g_locks{0};
} // namespace

void ObjectCreated() { ++g_objects; }
void ObjectDestroyed() { --g_objects; }
void LockModule() { ++g_locks; }
void UnlockModule() { --g_locks; }
bool CanUnload() { return g_objects.load() == 0 && g_locks.load() == 0; }

bool SameId(const char* a, const char* b) {
    // Null matches nothing, not even another null.
    if (!a || !b) return false;
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
            return false;
    // At least one string has ended here; they are equal only if both have, so `{AB` differs from
    // `{ABC`.
    return *a == *b;
}

} // namespace tobrel

