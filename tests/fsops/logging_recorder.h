// A swap recorder for tests: logs every call as text and fails the Nth call
// (1-based, counting intent, advance and built_moved alike) when told to.
#pragma once

#include <string>
#include <vector>

#include "fsops/swap_recorder.h"

namespace quenmarrow::fsops::test {

class LoggingRecorder : public SwapRecorder {
public:
    int fail_at = 0;
    std::vector<std::string> log;  // "intent", "moved_aside", ..., "built_moved"; failed calls end in "!"
    std::optional<SwapIntent> last_intent;
    std::vector<std::filesystem::path> tombs;

    Result<void> intent(const SwapIntent& intent) override {
        last_intent = intent;
        return note("intent");
    }
    Result<void> advance(SwapState state) override { return note(std::string(json::enum_text(state))); }
    Result<void> built_moved(const std::filesystem::path& path) override {
        tombs.push_back(path);
        return note("built_moved");
    }

private:
    Result<void> note(std::string what) {
        ++calls_;
        if (calls_ == fail_at) {
            log.push_back(what + "!");
            return fail("The journal could not record this step.");
        }
        log.push_back(std::move(what));
        return {};
    }
    int calls_ = 0;
};

}  // namespace quenmarrow::fsops::test
