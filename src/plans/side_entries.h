// Handing a side folder that did not reach its place, or the old copy a
// replacement moved aside, to the quarantine routines. Test builds may watch
// each hand-over, and hold it back, since what the routines then do is theirs.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "error/core_error.h"

namespace quenmarrow::plans {

struct SideHandOver {
    std::string routine;  // "discard_or_preserve" or "retain_journaled_original"
    std::filesystem::path path;
    std::optional<std::string> identity;
    std::optional<std::string> hash;
    std::filesystem::path original;
    std::string reason;
};

Result<std::optional<std::string>> discard_side(const std::filesystem::path& root,
                                                const std::filesystem::path& path,
                                                const std::optional<std::string>& identity,
                                                const std::optional<std::string>& hash,
                                                const std::filesystem::path& original,
                                                std::string_view reason,
                                                const std::optional<std::filesystem::path>& transaction);
bool retain_side(const std::filesystem::path& root, const std::filesystem::path& path,
                 const std::filesystem::path& original, std::string_view reason,
                 const std::optional<std::string>& hash, const std::optional<std::string>& identity,
                 const std::optional<std::filesystem::path>& transaction);

#ifdef QM_TEST_BUILD
// An empty function removes the observer. An observer that answers true holds the
// hand-over back: the entry stays where it is and the routine does not run.
void set_side_hand_over_observer(std::function<bool(const SideHandOver&)> observer);
#endif

}  // namespace quenmarrow::plans
