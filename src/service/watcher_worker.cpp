// The worker thread's frame: an escaped exception ends only that thread and is
// reported by the join that collects it.
#include "service/watcher_types.h"

namespace quenmarrow::service {

WatcherWorker WatcherWorker::spawn(std::shared_ptr<std::atomic<bool>> stop, SignalChannel::Sender sender,
                                   std::function<void()> body) {
    WatcherWorker worker;
    worker.stop_ = std::move(stop);
    worker.sender_ = std::move(sender);
    worker.panicked_ = std::make_shared<std::atomic<bool>>(false);
    worker.handle_ = std::thread([panicked = worker.panicked_, body = std::move(body)] {
        try {
            body();
        } catch (...) {
            panicked->store(true, std::memory_order_release);
        }
    });
    return worker;
}

WatcherWorker::~WatcherWorker() {
    if (handle_.joinable()) handle_.detach();
}

WatcherWorker& WatcherWorker::operator=(WatcherWorker&& other) noexcept {
    if (this == &other) return *this;
    if (handle_.joinable()) handle_.detach();
    stop_ = std::move(other.stop_);
    sender_ = std::move(other.sender_);
    handle_ = std::move(other.handle_);
    panicked_ = std::move(other.panicked_);
    return *this;
}

void WatcherWorker::tell_stop() const {
    if (stop_) stop_->store(true, std::memory_order_release);
    (void)sender_.send();
    (void)sender_.send();
}

bool WatcherWorker::join() {
    // The last holder of the service may be the thread's own event callback: it ends by itself.
    if (handle_.joinable() && handle_.get_id() == std::this_thread::get_id()) handle_.detach();
    if (handle_.joinable()) handle_.join();
    return panicked_ && panicked_->load(std::memory_order_acquire);
}

}  // namespace quenmarrow::service
