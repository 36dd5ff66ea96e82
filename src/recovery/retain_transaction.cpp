/*
 * Moves a folder aside in a fixed sequence: read its identity, choose its new name, owe the
 * reviews, rename it, then update the refused sets. The name is chosen early because the reviews
 * must point to places that exist only after the move. The rename is bound to the identity read at
 * the start, so that a different folder put at the path meanwhile is not moved, and the refused
 * sets change only once the rename has succeeded.
 */
#include "recovery/retain_transaction.h"

#include "common/path_compare.h"
#include "common/uuid.h"
#include "fsops/identities.h"
#include "fsops/identity_renames.h"
#include "fsops/open_dir.h"
#include "plans/generated_names.h"
#include "platform/sys/sys.h"
#include "recovery/containment_reviews.h"
#include "recovery/refused_paths.h"

namespace quenmarrow::recovery {

namespace {

// The same place below `to` as `path` has below `from`; a path outside `from` is unchanged.
std::filesystem::path moved_below(const std::filesystem::path& path, const std::filesystem::path& from,
                                  const std::filesystem::path& to) {
    if (!common::path_starts_with(path.native(), from.native())) return path;
    auto components = common::path_components(path.native());
    const std::size_t depth = common::path_components(from.native()).size();
    std::filesystem::path moved = to;
    // With `from` "/T/a" and `to` "/T/b", the path "/T/a/swaps/x" gives "/T/b/swaps/x".
    for (std::size_t i = depth; i < components.size(); ++i) moved /= std::string(components[i]);
    return moved;
}

}  // namespace

Result<void> retain_transaction(const std::filesystem::path& library_root,
                                const std::filesystem::path& folder, std::string_view plan_id,
                                const std::vector<std::filesystem::path>& refused) {
    auto identity = QM_TRY(fsops::path_identity(folder));
    if (!identity) return fail(std::string(kTransactionDisappeared));
    const std::string name =
        std::string(plans::kRetainedPrefix) + std::string(plan_id) + "-" + common::new_uuid_v4();
    const auto transactions = library_root / "Staging" / "Transactions";
    const auto aside = transactions / name;

    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> mapped;  // (new place, shown path)
    for (const auto& entry : refused) mapped.emplace_back(moved_below(entry, folder, aside), entry);
    // With no refused entry given, the folder itself is what the user is asked about, so at least
    // one review is owed.
    if (refused.empty()) mapped.emplace_back(aside, folder);
    for (const auto& [place, shown] : mapped) owe_refused_review(library_root, place, shown);
    for (const auto& member : refused_records_below(folder, true))
        owe_refused_review(library_root, moved_below(member, folder, aside), member);
    platform::sys::crash_point("retain.reviews_owed");

    auto opened = QM_TRY(fsops::open_dir_nofollow(transactions));
    QM_TRY(fsops::rename_in_dir_if_same_identity(opened.fd.get(), folder.filename().native(), name, *identity,
                                                 folder));
    platform::sys::crash_point("retain.moved");
    remap_refused(folder, aside);
    // remap_refused carries over only what was refused before; the entries given by the caller, or
    // the folder itself, may not be among those and are refused here.
    for (const auto& [place, shown] : mapped) refuse_record(place);
    return {};
}

}  // namespace quenmarrow::recovery
