// How many cores a batch takes: the ones the process may run on, not every core of the machine.
#include "imaging/limits.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <thread>
#include <vector>

using imaging::UsableCores;

TEST(UsableCores, FollowsTheAffinityNotTheMachine) {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    std::vector<int> allowed;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &all)) allowed.push_back(c);
    ASSERT_FALSE(allowed.empty());
    EXPECT_EQ(UsableCores(), allowed.size());

    // A thread of its own narrows its affinity, as taskset or a container's cpuset would.
    for (size_t keep : {size_t(1), size_t(2)}) {
        if (keep > allowed.size()) continue;
        SCOPED_TRACE(keep);
        unsigned seen = 0;
        bool narrowed = false;
        std::thread([&] {
            cpu_set_t some;
            CPU_ZERO(&some);
            for (size_t i = 0; i < keep; ++i) CPU_SET(allowed[i], &some);
            narrowed = sched_setaffinity(0, sizeof some, &some) == 0;
            seen = UsableCores();
        }).join();
        ASSERT_TRUE(narrowed);
        EXPECT_EQ(seen, keep);
    }
}
