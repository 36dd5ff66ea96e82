// Pass coalescing: the three steps on the flight state, each run whole under
// the service's flight mutex, and the guard that frees an abandoned pass.
#include "service/outbox_flight.h"

#include "service/quenmarrow_service.h"

namespace quenmarrow::service {

// Lets one pass at a time drain the outbox without losing requests made meanwhile. The state
// methods take no lock themselves; the service methods below hold the mutex around them. Pass 1
// starts, begin(true) answers none, complete_iteration(1) then answers true, and the next call
// ends the pass.
std::optional<std::uint64_t> OutboxFlight::begin(bool retry) noexcept {
    if (running) {
        rerun_requested = true;
        retry_failed = retry_failed || retry;
        return std::nullopt;
    }
    running = true;
    rerun_requested = false;
    retry_failed = retry;
    return ++pass_id;
}

std::optional<bool> OutboxFlight::complete_iteration(std::uint64_t pass) noexcept {
    // An id from an earlier pass is ignored, so its late call cannot end a newer pass.
    if (pass != pass_id || !running) return std::nullopt;
    if (rerun_requested) {
        rerun_requested = false;
        return retry_failed;
    }
    running = false;
    return std::nullopt;
}

void OutboxFlight::release(std::uint64_t pass) noexcept {
    if (pass != pass_id || !running) return;
    running = false;
    rerun_requested = false;
}

std::optional<std::uint64_t> QuenmarrowService::begin_outbox_pass(bool retry_failed) {
    std::lock_guard lock(outbox_flight_.mutex);
    return outbox_flight_.value.begin(retry_failed);
}

std::optional<bool> QuenmarrowService::complete_outbox_iteration(std::uint64_t pass_id) {
    std::lock_guard lock(outbox_flight_.mutex);
    return outbox_flight_.value.complete_iteration(pass_id);
}

void QuenmarrowService::release_outbox_pass(std::uint64_t pass_id) noexcept {
    std::lock_guard lock(outbox_flight_.mutex);
    outbox_flight_.value.release(pass_id);
}

OutboxFlightGuard& OutboxFlightGuard::operator=(OutboxFlightGuard&& other) noexcept {
    if (this != &other) {
        // The pass held so far is released before its service and id are overwritten; otherwise it
        // would stay marked as running and block new passes.
        release();
        service_ = std::move(other.service_);
        pass_id_ = other.pass_id_;
        armed_ = other.armed_;
        other.armed_ = false;
    }
    return *this;
}

OutboxFlightGuard::~OutboxFlightGuard() { release(); }

void OutboxFlightGuard::release() noexcept {
    if (armed_ && service_) service_->release_outbox_pass(pass_id_);
    armed_ = false;
}

}  // namespace quenmarrow::service
