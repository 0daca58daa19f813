#include "whisper/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

using murmo::whisper::ThreadPool;

TEST(WhisperThreadPool, EveryIndexRunsExactlyOnceOverManyBackToBackLoops)
{
    ThreadPool pool(4);
    std::vector<std::atomic<int>> hits(257);
    std::atomic<bool> badThread{false};
    for (int loop = 0; loop < 3000; ++loop) {
        const int n = 1 + loop % 257;
        pool.parallelFor(n, [&](int i, int thread) {
            hits[static_cast<size_t>(i)].fetch_add(1);
            if (thread < 0 || thread >= pool.size())
                badThread = true;
        });
    }
    // Index i runs in every loop with n > i.
    for (int i = 0; i < 257; ++i) {
        int expected = 0;
        for (int loop = 0; loop < 3000; ++loop)
            expected += (1 + loop % 257) > i;
        EXPECT_EQ(hits[static_cast<size_t>(i)].load(), expected) << i;
    }
    EXPECT_FALSE(badThread);
}
