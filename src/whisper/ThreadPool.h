#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace murmo::whisper {

// A fixed set of worker threads for data-parallel loops. Workers spin briefly after a loop
// (the decoder issues hundreds of small loops per token) and then sleep, so an idle pipeline
// costs no CPU. Only one loop runs at a time; parallelFor is not reentrant.
class ThreadPool {
public:
    explicit ThreadPool(int threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int size() const { return static_cast<int>(workers_.size()) + 1; }

    // Calls fn(index, thread) for every index in [0, n); `thread` is in [0, size()) and names
    // the calling thread, for per-thread scratch memory. Returns when all calls are done.
    void parallelFor(int n, const std::function<void(int index, int thread)>& fn);

private:
    void workerLoop(int thread);
    void runTasks(int thread);

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::atomic<std::uint64_t> generation_{0};
    std::atomic<bool> stopping_{false};
    const std::function<void(int, int)>* task_ = nullptr;
    int taskCount_ = 0;
    std::atomic<int> next_{0};
    std::atomic<int> done_{0};
    // A loop is open from its start until all its tasks are done; workers count themselves in
    // while they may read the loop's fields, so the caller never waits for a worker that the
    // system has not scheduled yet (the machine may be busy with other programs).
    std::atomic<bool> open_{false};
    std::atomic<int> inLoop_{0};
};

}  // namespace murmo::whisper
