// A mutex-guarded list; only test builds record anything.
#include "shell/thread_probe.h"

#ifdef QM_TEST_BUILD
#include <mutex>

namespace quenmarrow::shell::probe {

namespace {
std::mutex mutex;
std::vector<std::pair<std::string, std::thread::id>> stages;
}  // namespace

void note(std::string_view stage) {
    std::lock_guard lock(mutex);
    stages.emplace_back(std::string(stage), std::this_thread::get_id());
}

std::vector<std::pair<std::string, std::thread::id>> take() {
    std::lock_guard lock(mutex);
    return std::exchange(stages, {});
}

}  // namespace quenmarrow::shell::probe
#endif
