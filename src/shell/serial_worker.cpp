// The worker loop; a job that throws is reported and the loop goes on.
#include "shell/serial_worker.h"

#include <cstdio>
#include <exception>

namespace quenmarrow::shell {

// The thread starts inside the constructor, so thread_ must stay the last member: the loop uses
// the mutex, condition and queue at once.
SerialWorker::SerialWorker() : thread_([this] { loop(); }) {}

// Must not run on the worker's own thread, since a thread cannot join itself.
SerialWorker::~SerialWorker() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_one();
    thread_.join();
}

void SerialWorker::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    changed_.notify_one();
}

void SerialWorker::loop() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // Stopping alone does not end the loop; it returns only when the queue is empty too,
            // so posted jobs still run.
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // The lock is released by now, so a job may post further jobs without deadlock.
        try {
            job();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "Quenmarrow worker job failed: %s\n", error.what());
        } catch (...) {
            std::fputs("Quenmarrow worker job failed\n", stderr);
        }
    }
}

}  // namespace quenmarrow::shell
