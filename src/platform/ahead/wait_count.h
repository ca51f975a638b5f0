// A count that threads sleep on until it moves on from a value they saw:
// std::atomic's own wait where the C library waits on an address itself
// (a futex on Linux), and a lock with a condition beside the count
// elsewhere. The Windows C++ library's wait for such a count can miss a
// wake-up and sleep for good: a digest listing under wine hung with it.
#pragma once

#include <atomic>
#include <cstdint>

#ifdef _WIN32
#include <condition_variable>
#include <mutex>
#endif

class wait_count {
public:
    uint32_t load(std::memory_order order = std::memory_order_seq_cst) const { return count_.load(order); }
    uint32_t fetch_add(uint32_t by, std::memory_order order = std::memory_order_seq_cst) {
        return count_.fetch_add(by, order);
    }

#ifndef _WIN32
    void wait(uint32_t seen) const { count_.wait(seen); }
    void notify_one() { count_.notify_one(); }
    void notify_all() { count_.notify_all(); }
#else
    // The lock is taken around the look at the count and the sleep on one
    // side and before the wake on the other, so a change made between the
    // sleeper's look and its sleep is never missed.
    void wait(uint32_t seen) const {
        std::unique_lock<std::mutex> hold(mutex_);
        changed_.wait(hold, [&] { return count_.load() != seen; });
    }
    void notify_one() {
        { std::lock_guard<std::mutex> hold(mutex_); }
        changed_.notify_one();
    }
    void notify_all() {
        { std::lock_guard<std::mutex> hold(mutex_); }
        changed_.notify_all();
    }
#endif

private:
    std::atomic<uint32_t> count_{0};
#ifdef _WIN32
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
#endif
};
