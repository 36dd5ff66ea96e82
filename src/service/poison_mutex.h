// PoisonMutex<T>: a mutex over a value that poisons itself for good when a
// guard is left by an exception, so later holders learn that the value (or the
// right it guards) may be half changed. Not re-entrant; a poisoned mutex is
// still locked and released normally, only its lock() answers no guard.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace quenmarrow::service {

struct NoData {};

template <class T = NoData>
class PoisonMutex {
public:
    class Guard {
    public:
        explicit Guard(PoisonMutex& owner)
            : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
        Guard(Guard&& other) noexcept = default;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (owner_ && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) owner_->poison();
        }
        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }

    private:
        PoisonMutex* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };

    PoisonMutex() = default;
    explicit PoisonMutex(T value) : value_(std::move(value)) {}
    PoisonMutex(const PoisonMutex&) = delete;
    PoisonMutex& operator=(const PoisonMutex&) = delete;

    // Waits for the mutex; no guard (and the mutex released again) when it is poisoned.
    std::optional<Guard> lock() {
        Guard guard(*this);
        if (poisoned()) return std::nullopt;
        return std::optional<Guard>(std::move(guard));
    }
    bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }
    void poison() { poisoned_.store(true, std::memory_order_release); }

private:
    std::mutex mutex_;
    T value_{};
    std::atomic<bool> poisoned_{false};
};

}  // namespace quenmarrow::service
