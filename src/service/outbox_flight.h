// The state that coalesces cloud outbox passes: one per service, behind a plain
// mutex that guards only these four fields. A pass requested while another runs
// is folded into it as one more iteration; the guard frees the state when a
// pass ends early. Nothing under the mutex can throw, so it cannot be poisoned.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

namespace quenmarrow::service {

class QuenmarrowService;

struct OutboxFlight {
    bool running = false;
    bool rerun_requested = false;
    bool retry_failed = false;
    std::uint64_t pass_id = 0;

    // The new pass id, or none when a pass runs (the request is then folded in).
    std::optional<std::uint64_t> begin(bool retry_failed) noexcept;
    // None when the pass is over; else the retry flag of the owed iteration.
    std::optional<bool> complete_iteration(std::uint64_t pass) noexcept;
    // A pass that ended early: idle, and the owed rerun dropped.
    void release(std::uint64_t pass) noexcept;
};

// Held by the pass; dropped while armed it releases the pass state.
class OutboxFlightGuard {
public:
    OutboxFlightGuard(std::shared_ptr<QuenmarrowService> service, std::uint64_t pass_id) noexcept
        : service_(std::move(service)), pass_id_(pass_id) {}
    OutboxFlightGuard(OutboxFlightGuard&& other) noexcept
        : service_(std::move(other.service_)), pass_id_(other.pass_id_), armed_(other.armed_) {
        other.armed_ = false;
    }
    OutboxFlightGuard& operator=(OutboxFlightGuard&& other) noexcept;
    OutboxFlightGuard(const OutboxFlightGuard&) = delete;
    OutboxFlightGuard& operator=(const OutboxFlightGuard&) = delete;
    ~OutboxFlightGuard();

    // After a normal end: the drop then changes nothing.
    void disarm() noexcept { armed_ = false; }
    std::uint64_t pass_id() const noexcept { return pass_id_; }
    bool armed() const noexcept { return armed_; }

private:
    void release() noexcept;

    std::shared_ptr<QuenmarrowService> service_;
    std::uint64_t pass_id_ = 0;
    bool armed_ = true;
};

}  // namespace quenmarrow::service
