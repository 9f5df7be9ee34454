// SPDX-License-Identifier: GPL-3.0-or-later
// The process's memory budget: pictures held now count against it, pictures let go no
// longer do, and a thread's cap refuses on that thread only.
#include "imaging/image.h"
#include "imaging/limits.h"

#include <gtest/gtest.h>
#include <thread>

using namespace imaging;

TEST(MemoryBudget, HeldPicturesCountAndFreedOnesNoLonger) {
    const Limits saved = CurrentLimits();
    CurrentLimits().maxProcessMemory = HeapInUse() + (30u << 20);
    TakeMemoryRefusal();
    Image first, second;
    ASSERT_TRUE(first.Create(3000, 2000, 24)) << first.LastError(); // 18 MB
    EXPECT_FALSE(TakeMemoryRefusal());
    EXPECT_FALSE(second.Create(3000, 2000, 24));
    EXPECT_NE(second.LastError().find("not enough memory"), std::string::npos) << second.LastError();
    EXPECT_TRUE(TakeMemoryRefusal());
    EXPECT_FALSE(TakeMemoryRefusal()) << "taking the refusal clears it";
    first.Clear();
    EXPECT_TRUE(second.Create(3000, 2000, 24)) << second.LastError();
    CurrentLimits() = saved;
}

TEST(MemoryBudget, ACapHoldsOnItsOwnThreadOnlyAndWhileItLives) {
    std::string here, there;
    {
        BufferCap cap(4u << 20);
        here = CheckMemory(8u << 20);
        std::thread([&] { there = CheckMemory(8u << 20); }).join();
    }
    EXPECT_NE(here.find("not enough memory"), std::string::npos) << here;
    EXPECT_EQ(there, "");
    EXPECT_EQ(CheckMemory(8u << 20), "");
    TakeMemoryRefusal();
}
