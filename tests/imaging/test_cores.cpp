// SPDX-License-Identifier: GPL-3.0-or-later
// How many cores a batch takes: the ones the process may run on, not every core of the machine.
#include "imaging/limits.h"

#include "support/testsupport.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <string>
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
    // What coreutils' nproc counts for a process started from here, which inherits this
    // affinity (the OpenMP variables it would also heed left out): another program's count, not
    // this code's own.
    const auto nproc = testsupport::Run("env -u OMP_NUM_THREADS -u OMP_THREAD_LIMIT /usr/bin/nproc");
    ASSERT_EQ(nproc.exitCode, 0);
    EXPECT_EQ(std::to_string(UsableCores()) + "\n", nproc.output);

    // A thread of its own narrows its affinity, as taskset or a container's cpuset would: to
    // one core, to two, to two that are not neighbours, to every other one allowed.
    std::vector<std::vector<int>> narrowings = {{allowed[0]}};
    if (allowed.size() >= 2) narrowings.push_back({allowed[0], allowed[1]});
    if (allowed.size() >= 3) narrowings.push_back({allowed[0], allowed[2]});
    if (allowed.size() >= 4) {
        std::vector<int> everyOther;
        for (size_t i = 0; i < allowed.size(); i += 2) everyOther.push_back(allowed[i]);
        narrowings.push_back(everyOther);
    }
    for (const std::vector<int>& keep : narrowings) {
        SCOPED_TRACE(keep.size());
        unsigned seen = 0;
        bool narrowed = false;
        std::thread([&] {
            cpu_set_t some;
            CPU_ZERO(&some);
            for (int c : keep) CPU_SET(c, &some);
            narrowed = sched_setaffinity(0, sizeof some, &some) == 0;
            seen = UsableCores();
        }).join();
        ASSERT_TRUE(narrowed);
        EXPECT_EQ(seen, keep.size());
    }
}
