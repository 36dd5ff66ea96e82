/*
 * Puts an optional test observer in front of two recovery routines that take over side folders and
 * set-aside copies. Both functions pack their arguments into a SideHandOver and ask held_back
 * first, and a true answer ends the call before recovery runs. In test builds the observer is
 * state shared by the process and guarded by a mutex; in other builds held_back is a constant
 * false.
 */
#include "plans/side_entries.h"

#include <mutex>

#include "recovery/discard_or_preserve.h"
#include "recovery/retain_journaled_original.h"

namespace quenmarrow::plans {
namespace {

#ifdef QM_TEST_BUILD
std::mutex observer_mutex;
std::function<bool(const SideHandOver&)> observer;

bool held_back(SideHandOver hand_over) {
    // The lock stays held while the observer runs, so an observer must not set another observer or
    // hand over a further entry on the same thread.
    std::lock_guard lock(observer_mutex);
    return observer && observer(hand_over);
}
#else
bool held_back(const SideHandOver&) { return false; }
#endif

}  // namespace

#ifdef QM_TEST_BUILD
void set_side_hand_over_observer(std::function<bool(const SideHandOver&)> next) {
    std::lock_guard lock(observer_mutex);
    observer = std::move(next);
}
#endif

Result<std::optional<std::string>> discard_side(const std::filesystem::path& root,
                                                const std::filesystem::path& path,
                                                const std::optional<std::string>& identity,
                                                const std::optional<std::string>& hash,
                                                const std::filesystem::path& original,
                                                std::string_view reason,
                                                const std::optional<std::filesystem::path>& transaction) {
    // A held-back discard reports success with an empty value, although the entry is still at its
    // path.
    if (held_back({"discard_or_preserve", path, identity, hash, original, std::string(reason)}))
        return std::optional<std::string>{};
    return recovery::discard_or_preserve(root, path, identity, hash, original, reason, transaction);
}

bool retain_side(const std::filesystem::path& root, const std::filesystem::path& path,
                 const std::filesystem::path& original, std::string_view reason,
                 const std::optional<std::string>& hash, const std::optional<std::string>& identity,
                 const std::optional<std::filesystem::path>& transaction) {
    if (held_back({"retain_journaled_original", path, identity, hash, original, std::string(reason)}))
        return false;
    return recovery::retain_journaled_original(root, path, original, reason, hash, identity, transaction);
}

}  // namespace quenmarrow::plans
