#include "whisper/ThreadPool.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace murmo::whisper {

namespace {

inline void cpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

// Some tens of microseconds of spinning before a thread yields or sleeps: long enough to
// catch the decoder's back-to-back loops, short enough not to steal the processor from a
// preempted worker on a busy machine.
constexpr int kSpinIterations = 2000;

// Waits until `done` holds; spins first, then yields to whoever holds the processor.
template <typename Done>
void waitUntil(Done done)
{
    for (int spins = 0; !done(); ++spins) {
        if (spins < kSpinIterations)
            cpuRelax();
        else
            std::this_thread::yield();
    }
}

}  // namespace

ThreadPool::ThreadPool(int threads)
{
    for (int i = 1; i < threads; ++i)
        workers_.emplace_back([this, i] { workerLoop(i); });
}

ThreadPool::~ThreadPool()
{
    {
        std::lock_guard lock(mutex_);
        stopping_.store(true);
        generation_.fetch_add(1);
    }
    wake_.notify_all();
    for (auto& worker : workers_)
        worker.join();
}

void ThreadPool::runTasks(int thread)
{
    for (;;) {
        const int index = next_.fetch_add(1);
        if (index >= taskCount_)
            return;
        (*task_)(index, thread);
        done_.fetch_add(1);
    }
}

void ThreadPool::parallelFor(int n, const std::function<void(int, int)>& fn)
{
    if (n <= 0)
        return;
    if (workers_.empty() || n == 1) {
        for (int i = 0; i < n; ++i)
            fn(i, 0);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        task_ = &fn;
        taskCount_ = n;
        next_.store(0);
        done_.store(0);
        open_.store(true);
        generation_.fetch_add(1);
    }
    wake_.notify_all();
    runTasks(0);
    waitUntil([&] { return done_.load() >= n; });
    open_.store(false);
    waitUntil([&] { return inLoop_.load() == 0; });
}

void ThreadPool::workerLoop(int thread)
{
    std::uint64_t seen = 0;
    for (;;) {
        int spins = 0;
        while (generation_.load() == seen && spins < kSpinIterations) {
            cpuRelax();
            ++spins;
        }
        if (generation_.load() == seen) {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return generation_.load() != seen; });
        }
        seen = generation_.load();
        if (stopping_.load())
            return;
        inLoop_.fetch_add(1);
        // Join only the loop that was announced, and only while it is still open.
        if (generation_.load() == seen && open_.load())
            runTasks(thread);
        inLoop_.fetch_sub(1);
    }
}

}  // namespace murmo::whisper
