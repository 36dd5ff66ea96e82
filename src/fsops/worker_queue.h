// WorkerQueue: items handed to a few worker threads that handle them side by
// side, each item's outcome kept in the order of adding. Workers (parked
// threads of common::run_on_worker) start with the first item and serve the
// queue until it is dropped; at most `Bound` items wait (adding waits while the
// queue is full). `run` must not throw; it is called on a worker, or on the
// adding thread when no worker could be started.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "common/worker_threads.h"

namespace quenmarrow::fsops {

template <class Item, class Outcome, std::size_t Threads, std::size_t Bound>
class WorkerQueue {
public:
    using Run = Outcome (*)(Item&) noexcept;

    explicit WorkerQueue(Run run) : run_(run) {}
    // Waits for the workers; the items still queued are handled first.
    ~WorkerQueue() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        items_.notify_all();
        workers_.wait();
    }
    WorkerQueue(const WorkerQueue&) = delete;
    WorkerQueue& operator=(const WorkerQueue&) = delete;

    void push(Item item) {
        std::unique_lock lock(mutex_);
        if (!started_) start_workers();
        const std::size_t index = outcomes_.size();
        outcomes_.emplace_back();
        if (started_workers_ == 0) {
            outcomes_[index] = run_(item);
            return;
        }
        progress_.wait(lock, [this] { return queue_.size() < Bound; });
        queue_.emplace_back(std::move(item), index);
        lock.unlock();
        items_.notify_one();
    }

    // Waits until every item added so far is handled; their outcomes in adding order.
    std::vector<Outcome> drain() {
        std::unique_lock lock(mutex_);
        progress_.wait(lock, [this] { return queue_.empty() && in_flight_ == 0; });
        std::vector<Outcome> outcomes = std::move(outcomes_);
        outcomes_.clear();
        return outcomes;
    }

private:
    void start_workers() {
        started_ = true;
        // Fewer workers, or none: then push() runs each item itself.
        for (std::size_t i = 0; i < Threads && workers_.start([this]() noexcept { work(); }); ++i)
            ++started_workers_;
    }

    void work() noexcept {
        std::unique_lock lock(mutex_);
        for (;;) {
            items_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            auto [item, index] = std::move(queue_.front());
            queue_.pop_front();
            ++in_flight_;
            lock.unlock();
            progress_.notify_all();
            Outcome outcome = run_(item);
            { Item done = std::move(item); }  // whatever the item holds goes before it counts as handled
            lock.lock();
            outcomes_[index] = std::move(outcome);
            --in_flight_;
            progress_.notify_all();
        }
    }

    Run run_;
    std::mutex mutex_;
    std::condition_variable items_;
    std::condition_variable progress_;
    std::deque<std::pair<Item, std::size_t>> queue_;
    std::vector<Outcome> outcomes_;
    std::size_t in_flight_ = 0;
    bool stopping_ = false;
    bool started_ = false;
    std::size_t started_workers_ = 0;
    common::WorkerGroup workers_;
};

}  // namespace quenmarrow::fsops
