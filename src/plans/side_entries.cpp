#include "plans/side_entries.h"

#include <mutex>

#include "recovery/discard_or_preserve.h"
#include "recovery/retain_journaled_original.h"

namespace quenmarrow::plans {
namespace {

#ifdef QM_TEST_BUILD
std::mutex observer_mutex;
std::function<void(const SideHandOver&)> observer;

void observe(SideHandOver hand_over) {
    std::lock_guard lock(observer_mutex);
    if (observer) observer(hand_over);
}
#else
void observe(const SideHandOver&) {}
#endif

}  // namespace

#ifdef QM_TEST_BUILD
void set_side_hand_over_observer(std::function<void(const SideHandOver&)> next) {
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
    observe({"discard_or_preserve", path, identity, hash, original, std::string(reason)});
    return recovery::discard_or_preserve(root, path, identity, hash, original, reason, transaction);
}

bool retain_side(const std::filesystem::path& root, const std::filesystem::path& path,
                 const std::filesystem::path& original, std::string_view reason,
                 const std::optional<std::string>& hash, const std::optional<std::string>& identity,
                 const std::optional<std::filesystem::path>& transaction) {
    observe({"retain_journaled_original", path, identity, hash, original, std::string(reason)});
    return recovery::retain_journaled_original(root, path, original, reason, hash, identity, transaction);
}

}  // namespace quenmarrow::plans
