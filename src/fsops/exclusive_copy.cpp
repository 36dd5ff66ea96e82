// copy_tree_exclusive_held. The pinning descriptor keeps the new folder's inode
// alive for the whole copy, so the identity checks cannot be fooled by reuse.
#include "fsops/exclusive_copy.h"

#include <fmt/format.h>

#include "common/utf8.h"
#include "common/uuid.h"
#include "fsops/identities.h"
#include "fsops/identity_renames.h"
#include "fsops/os_result.h"
#include "fsops/path_parts.h"
#include "fsops/tree_copy.h"
#include "platform/sys/sys.h"

namespace quenmarrow::fsops {
namespace {

// Copies a tree into a folder that this call itself created, and hands that folder back still
// held. The new folder is pinned, compared with the held identity, filled by copy_tree_at and
// checked to be still under its name. If the copy fails, the folder is renamed aside only while it
// keeps the pinned identity. In exists_nofollow a failed lookup counts as existing, so only a
// clear absence answers false.
bool exists_nofollow(const std::filesystem::path& path) {
    const auto identity = path_identity(path);
    return !identity || identity->has_value();
}

std::unexpected<CoreError> already_exists(const std::filesystem::path& destination) {
    return fail(fmt::format("Destination already exists: {}", display(destination)));
}

}  // namespace

Result<HeldDir> copy_tree_exclusive_held(const std::filesystem::path& source, const std::filesystem::path& destination,
                                         std::vector<ManifestFile>* hashed) {
    if (const auto seen = path_identity(destination); seen && seen->has_value()) return already_exists(destination);
    auto created = HeldDir::create(destination);
    if (!created) {
        // Something may have taken the name after the check above. Both the lookup and the error
        // text must agree before the failure is reported as an existing destination.
        if (exists_nofollow(destination) && created.error().message().find("exists") != std::string::npos)
            return already_exists(destination);
        return std::unexpected(std::move(created).error());
    }
    HeldDir held = std::move(*created);
    const auto pinned = QM_TRY(path_identity_guard(destination));
    if (!pinned) return fail(fmt::format("Exclusive destination disappeared after create: {}", display(destination)));
    if (pinned->identity != held.identity())
        return fail(fmt::format("A folder Quenmarrow just created was replaced: {}", display(destination)));
    // Wrapped in a lambda so that a failing step ends up in `copied` and still reaches the
    // set-aside below, instead of leaving the function at once.
    auto copied = [&]() -> Result<void> {
        // copy_tree_at takes ownership of its descriptor, so it gets a duplicate and `held` keeps
        // its own.
        auto fd = QM_TRY(os_result(platform::sys::dup_cloexec(held.fd())));
        std::vector<CreatedEntry> entries;
        return copy_tree_at(source, destination, std::move(fd), entries, std::nullopt, hashed);
    }();
    if (copied) {
        QM_TRY(held.still_named());
        return held;
    }
    const auto parent = parent_of(destination.native());
    const auto name = final_name_of(destination.native());
    if (parent && name) {
        const std::string aside =
            std::string(kExclusiveCleanupPrefix) + common::to_lossy_utf8(*name) + "-" + common::new_uuid_v4();
        (void)rename_if_same_identity(destination, join_path(*parent, aside), pinned->identity);
    }
    return std::unexpected(std::move(copied).error());
}

Result<void> copy_tree_exclusive(const std::filesystem::path& source, const std::filesystem::path& destination) {
    QM_TRY(copy_tree_exclusive_held(source, destination));
    return {};
}

}  // namespace quenmarrow::fsops
