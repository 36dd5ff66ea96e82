// The channel's counters live under one short-held mutex; a send only bumps a
// count, and wakes the receiver only when nothing was pending: a burst of file
// events then costs one wake-up, not one per event.
#include "service/signal_channel.h"

namespace quenmarrow::service {

std::pair<SignalChannel::Sender, SignalChannel::Receiver> SignalChannel::make() {
    auto state = std::make_shared<State>();
    return {Sender(state), Receiver(state)};
}

void SignalChannel::Sender::attach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
}

void SignalChannel::Sender::detach() {
    if (!state_) return;
    {
        std::lock_guard lock(state_->mutex);
        --state_->senders;
    }
    state_->ready.notify_all();
    state_.reset();
}

bool SignalChannel::Sender::send() const {
    if (!state_) return false;
    bool was_idle = false;
    {
        std::lock_guard lock(state_->mutex);
        was_idle = state_->pending++ == 0;
    }
    // The one receiver sleeps only while nothing is pending.
    if (was_idle) state_->ready.notify_one();
    return true;
}

SignalChannel::Receiver::Outcome SignalChannel::Receiver::receive() {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return state_->pending > 0 || state_->senders == 0; });
    if (state_->pending == 0) return Outcome::closed;
    state_->pending = 0;
    return Outcome::signal;
}

SignalChannel::Receiver::Outcome SignalChannel::Receiver::receive_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->mutex);
    if (!state_->ready.wait_for(lock, limit, [&] { return state_->pending > 0 || state_->senders == 0; }))
        return Outcome::timeout;
    if (state_->pending == 0) return Outcome::closed;
    state_->pending = 0;
    return Outcome::signal;
}

}  // namespace quenmarrow::service
