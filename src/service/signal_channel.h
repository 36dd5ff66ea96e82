// A channel of empty signals: any number of senders, one receiver. Signals
// sent since the last receive come out as one. Sending never waits for the
// receiver; the channel closes when the last sender is gone, and the receiver
// then takes what was sent before.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace quenmarrow::service {

class SignalChannel {
public:
    class Sender;
    class Receiver;
    static std::pair<Sender, Receiver> make();

private:
    struct State {
        std::mutex mutex;
        std::condition_variable ready;
        std::uint64_t pending = 0;
        std::uint64_t senders = 0;
    };
};

class SignalChannel::Sender {
public:
    Sender() = default;
    Sender(const Sender& other) : state_(other.state_) { attach(); }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { detach(); }
    // False when there is no receiver's channel to send on.
    bool send() const;

private:
    friend class SignalChannel;
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) { attach(); }
    void attach();
    void detach();
    std::shared_ptr<State> state_;
};

class SignalChannel::Receiver {
public:
    enum class Outcome { signal, timeout, closed };
    Receiver() = default;
    // Waits without a time limit.
    Outcome receive();
    Outcome receive_for(std::chrono::milliseconds limit);

private:
    friend class SignalChannel;
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace quenmarrow::service
