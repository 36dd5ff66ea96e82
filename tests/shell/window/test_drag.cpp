/*
 * Starts another program as a drag source and plays a drag through the X pointer. The constructor
 * blocks until that program prints its ready line or ten seconds pass, so callers check ready()
 * before dragging; the destructor ends and reaps the child. drag_pointer leaves the waiting to its
 * callback, so a window's loop can run between moves.
 */
#include "test_drag.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string_view>

#include "test_pointer.h"

namespace quenmarrow::shell::window::drag {

DragSource::DragSource(int x, int y, const char* kind, const std::vector<std::string>& items) {
    std::vector<std::string> args = {QM_DRAG_SOURCE, std::to_string(x), std::to_string(y), kind};
    args.insert(args.end(), items.begin(), items.end());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid_,
                                  nullptr, &out_, nullptr, nullptr))
        return;
    pollfd entry{out_, POLLIN, 0};
    char line[16] = {};
    ready_ = ::poll(&entry, 1, 10'000) == 1 && ::read(out_, line, sizeof line - 1) > 0 &&
             std::string_view(line).starts_with("ready");
}

DragSource::~DragSource() {
    if (pid_ <= 0) return;
    // Zero means the child still runs; otherwise it is already reaped and its pid may belong to
    // another process.
    if (::waitpid(pid_, nullptr, WNOHANG) == 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
}

void drag_pointer(Point from, Point to, const std::function<void(std::chrono::milliseconds)>& wait) {
    using namespace std::chrono_literals;
    pointer::move(from.x, from.y);
    wait(100ms);
    pointer::press(true);
    wait(100ms);
    constexpr int kSteps = 30;
    for (int i = 1; i <= kSteps; ++i) {
        // Multiplying before dividing makes step 30 land exactly on `to`: from 0 to 100, step 1
        // gives 3.
        pointer::move(from.x + (to.x - from.x) * i / kSteps, from.y + (to.y - from.y) * i / kSteps);
        wait(20ms);
    }
    // A few small moves over the target, while it reads what the drag carries.
    for (int i = 0; i < 10; ++i) {
        pointer::move(to.x + i % 2, to.y);
        wait(40ms);
    }
    pointer::press(false);
    wait(800ms);
}

}  // namespace quenmarrow::shell::window::drag
