// SwapRecorder: the interface through which a tree swap reports how far it got,
// so a journal can finish or undo it after a crash. A state is reported only
// after its rename was made durable; `intent` comes before any rename.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "error/core_error.h"
#include "json/json.h"

namespace quenmarrow::fsops {

enum class SwapState { intent, moved_aside, committed, put_back };
constexpr auto json_form(json::Tag<SwapState>) {
    return json::enumeration<SwapState>("intent", "moved_aside", "committed", "put_back");
}

// One swap as described to the recorder; a recorder copies what it keeps.
struct SwapIntent {
    std::filesystem::path destination;
    std::optional<std::filesystem::path> backup;
    bool existed = false;
    std::optional<std::string> original;
    std::optional<std::string> replacement;
    std::optional<std::filesystem::path> built;
    std::optional<std::string> built_hash;
    std::optional<std::filesystem::path> set_aside;
    std::optional<std::string> set_aside_hash;
    std::optional<std::string> set_aside_reason;
    std::optional<std::string> built_identity;
    std::optional<std::string> set_aside_identity;
    bool restore = false;
};

class SwapRecorder {
public:
    virtual ~SwapRecorder() = default;
    virtual Result<void> intent(const SwapIntent& intent) = 0;
    virtual Result<void> advance(SwapState state) = 0;
    // The built replacement of the current swap now lies at `path` (also without an intent).
    virtual Result<void> built_moved(const std::filesystem::path& path) = 0;
};

}  // namespace quenmarrow::fsops
