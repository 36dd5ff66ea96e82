// A scripted pass for the sync loop: counts its passes, records what the loop
// reported, can hold a pass until the test releases it, and answers the
// settings the test sets. host() builds the loop's host over it and a waiter.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "cloud/sync/sync_loop.h"
#include "support/manual_waiter.h"

namespace quenmarrow::cloud::sync {

class ScriptedPass {
public:
    using Settings = Result<std::optional<models::Settings>>;

    // The nth pass (1-based) answers script(n); by default Unchanged.
    std::function<PassResult(int)> script = [](int) { return PassResult(AutoUpdateOutcome::Unchanged); };
    std::function<void(const PassResult&)> on_report;
    std::function<Settings()> settings = [] { return Settings(std::optional<models::Settings>()); };

    // The next pass waits in the middle until release().
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }
    int started() const {
        std::lock_guard lock(mutex_);
        return started_;
    }
    std::vector<PassResult> reports() const {
        std::lock_guard lock(mutex_);
        return reports_;
    }
    bool await_started(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return started_ >= count; });
    }
    bool await_reported(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return reports_.size() >= count; });
    }

    PassResult run() {
        int number = 0;
        {
            std::unique_lock lock(mutex_);
            number = ++started_;
            changed_.notify_all();
            changed_.wait(lock, [&] { return !held_; });
        }
        return script(number);
    }
    void report(const PassResult& pass) {
        {
            std::lock_guard lock(mutex_);
            reports_.push_back(pass);
        }
        changed_.notify_all();
        if (on_report) on_report(pass);
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool held_ = false;
    int started_ = 0;
    std::vector<PassResult> reports_;
};

inline SyncLoopHost host(const std::shared_ptr<ScriptedPass>& pass, SyncWait wait) {
    SyncLoopHost host;
    host.run_pass = [pass] { return pass->run(); };
    host.report_pass = [pass](const PassResult& result) { pass->report(result); };
    host.read_settings = [pass] { return pass->settings(); };
    host.wait = std::move(wait);
    return host;
}

}  // namespace quenmarrow::cloud::sync
