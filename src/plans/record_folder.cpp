/*
 * Turns a folder path into an open descriptor that can be used for writing journal records. The
 * path is split at its deepest "Staging" into a library root and the names below it, and each name
 * is opened relative to the folder before it. The identities gathered on that walk are then
 * compared, from the journal folder downwards, with those in the journal database. A mismatch
 * marks the path as refused and returns an error, while a path outside every "Staging" gives an
 * empty result, leaving the choice to the caller.
 */
#include "plans/record_folder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "fsops/open_dir.h"
#include "plans/journal_database.h"
#include "platform/sys/sys.h"
#include "recovery/refused_paths.h"
#include "service/shared_operations.h"

namespace quenmarrow::plans {

namespace sys = platform::sys;

namespace {

// Looks at the failed path again to choose the error. Only ENOENT counts as missing; a link, a
// plain file or another stat error is refused and reported as a changed identity.
CoreError chain_failure(const std::filesystem::path& failed) {
    auto st = sys::fstatat(AT_FDCWD, failed.native(), AT_SYMLINK_NOFOLLOW);
    if (!st && st.error() == ENOENT) return CoreError("Recovery folder is missing: " + failed.native());
    recovery::refuse_record(failed);
    return fsops::identity_changed_at(failed);
}

// Splits "Staging/Transactions/t1/" into three names, dropping the empty last component. On false,
// names may be partly filled and must not be used.
bool ordinary_names(const std::filesystem::path& relative, std::vector<std::string>& names) {
    for (const auto& component : relative) {
        const auto& name = component.native();
        if (name.empty()) continue;  // a trailing separator
        if (name == "." || name == ".." || name == "/") return false;
        names.push_back(name);
    }
    return !names.empty();
}

}  // namespace

Result<LibraryChain> open_library_chain(const std::filesystem::path& root,
                                        const std::vector<std::string>& names) {
    auto parent = fsops::open_parent_dir(root);
    if (!parent) return std::unexpected(chain_failure(root));
    auto opened = fsops::open_dir_nofollow_at(parent->dir.get(), parent->name);
    if (!opened) return std::unexpected(chain_failure(root));
    LibraryChain chain{.folder = std::move(opened->fd), .below_root = {}};
    std::filesystem::path relative;
    for (const auto& name : names) {
        relative /= name;
        // Opening from the held descriptor rather than the full path means that a parent renamed
        // or swapped during the walk cannot redirect the next step.
        auto next = fsops::open_dir_nofollow_at(chain.folder.get(), name);
        if (!next) return std::unexpected(chain_failure(root / relative));
        chain.folder = std::move(next->fd);
        // One entry is added per name, so below_root[i] always describes names[i]; the identity
        // check relies on this.
        chain.below_root.emplace_back(relative, next->identity);
    }
    return chain;
}

Result<std::optional<sys::UniqueFd>> verified_record_folder(const std::filesystem::path& folder,
                                                            JournalDatabase* shared) {
    std::filesystem::path staging = folder;
    // Climbs from the folder itself, so the deepest "Staging" wins. The climb ends at "/" or at an
    // empty path, neither of which has a relative part.
    while (staging.filename() != "Staging") {
        if (!staging.has_relative_path()) return std::nullopt;
        staging = staging.parent_path();
    }
    const auto root = staging.parent_path();
    const auto relative = folder.lexically_relative(root);
    std::vector<std::string> names;
    if (!ordinary_names(relative, names)) return std::nullopt;
    auto chain = QM_TRY(open_library_chain(root, names));

    // The journal folder: the deepest owner, found from the folder upwards.
    std::optional<std::string> owner;
    std::size_t journal_depth = 0;
    // For Staging/Transactions/t1/parts, depth 4 matches nothing; at depth 3 the two names before
    // t1 fit, so the owner is t1 and journal_depth is 3.
    for (std::size_t depth = names.size(); depth > 0 && !owner; --depth) {
        std::filesystem::path prefix;
        for (std::size_t i = 0; i < depth; ++i) prefix /= names[i];
        const auto& last = names[depth - 1];
        bool transaction = depth >= 3 && names[depth - 2] == "Transactions" && names[depth - 3] == "Staging";
        if (transaction) {
            if (!service::validate_identifier(last)) break;
            owner = last;
        } else if (depth >= 2 && last == "Pending" && names[depth - 2] == "Staging") {
            owner = "pending";
        }
        if (owner) journal_depth = depth;
    }
    // Folders above any journal, such as Staging itself, have no recorded identity to compare, so
    // the no-follow walk is their only check.
    if (!owner) return std::optional<sys::UniqueFd>(std::move(chain.folder));

    auto database = QM_TRY(DatabaseUse::of(root, shared));
    auto anchors = QM_TRY(database->transaction_anchors(*owner));
    if (!anchors || !anchors->root_identity || anchors->root_identity->empty())
        return std::optional<sys::UniqueFd>(std::move(chain.folder));
    const auto journal_relative = chain.below_root[journal_depth - 1].first;
    // journal_depth is a count, hence the minus one. In the example above, index 2 (t1) is
    // compared with the anchor's root identity, and index 3 is looked up as the created folder
    // "parts".
    for (std::size_t i = journal_depth - 1; i < chain.below_root.size(); ++i) {
        const auto& [path, identity] = chain.below_root[i];
        const std::string token = fsops::path_identity_token_of(identity);
        bool matches = false;
        if (i == journal_depth - 1) {
            matches = token == *anchors->root_identity;
        } else {
            const std::string below = path.lexically_relative(journal_relative).generic_string();
            matches = QM_TRY(database->has_created_folder(*owner, below, token));
        }
        if (!matches) {
            recovery::refuse_record(root / path);
            return std::unexpected(fsops::identity_changed_at(root / path));
        }
    }
    return std::optional<sys::UniqueFd>(std::move(chain.folder));
}

}  // namespace quenmarrow::plans
