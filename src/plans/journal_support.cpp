/*
 * Helpers for journaled folder changes: looking up and forgetting anchors, removing entries by
 * identity, naming side paths, fingerprinting, and reading records. They differ in how they report
 * trouble. Some pass the error on, while others reduce it to false or an empty optional, so their
 * callers cannot learn the cause.
 */
#include "plans/journal_support.h"

#include <cstdio>

#include "common/path_compare.h"
#include "common/utf8.h"
#include "common/uuid.h"
#include "database/library_database.h"
#include "fsops/identities.h"
#include "fsops/remove_bound.h"
#include "plans/generated_names.h"
#include "plans/path_precondition.h"
#include "plans/record_folder.h"
#include "service/path_guards.h"

namespace quenmarrow::plans {

Result<std::optional<database::TransactionAnchors>> anchored_state(const std::filesystem::path& library_root,
                                                                   std::string_view plan_id) {
    auto database = QM_TRY(database::LibraryDatabase::open(library_root));
    auto anchors = QM_TRY(database.transaction_anchors(plan_id));
    // A row without a root identity is reported like a missing row, as success with an empty
    // value; only a database failure is an error.
    if (!anchors || !anchors->root_identity) return std::optional<database::TransactionAnchors>();
    return anchors;
}

void forget_anchors(const std::filesystem::path& library_root, std::string_view plan_id) {
    // The lambda gives QM_TRY a Result to return into, since the outer function returns void.
    auto forgotten = [&]() -> Result<void> {
        auto database = QM_TRY(database::LibraryDatabase::open(library_root));
        return database.delete_transaction_anchors(plan_id);
    }();
    if (!forgotten)
        std::fprintf(stderr, "Quenmarrow could not forget a finished change's record: %s\n",
                     forgotten.error().message().c_str());
}

bool remove_recorded(const std::filesystem::path& path, const std::set<std::string>& recorded_tokens) {
    auto token = fsops::identity_token(path);
    // A failed lookup gives false and an absent entry gives true, so an unreadable path is never
    // taken for a removed one.
    if (!token || !*token) return token && !*token;
    if (!recorded_tokens.contains(**token)) return false;
    auto identity = parse_identity_token(**token);
    if (!identity) return false;
    // The removal is bound to the identity parsed from the token just matched, not to the path
    // alone, because another entry could take the path after the check.
    return fsops::remove_entry_bound(path, fsops::PathIdentity{identity->first, identity->second})
        .has_value();
}

Result<std::filesystem::path> sibling_path(const std::filesystem::path& path, std::string_view kind) {
    if (!path.has_parent_path()) return fail("The folder has no parent");
    if (path.filename().empty()) return fail("The folder has no name");
    // For path a/b and kind new this gives a/.b.quenmarrow-new- followed by a fresh UUID. Staying
    // in the same parent keeps later renames within one folder.
    auto sibling = path.parent_path() / ("." + common::to_lossy_utf8(path.filename().native()) +
                                         ".quenmarrow-" + std::string(kind) + "-" + common::new_uuid_v4());
    QM_TRY(service::enforce_test_path(sibling));
    return sibling;
}

// Empty covers an empty path, a failed read and an absent entry alike, so it must not be read as
// proof of absence.
std::optional<std::string> fingerprint_of(const std::filesystem::path& path) {
    if (path.empty()) return std::nullopt;
    auto precondition = path_precondition(path);
    if (!precondition) return std::nullopt;
    return precondition->fingerprint;
}

std::optional<fsops::IdentityMap> capture_tree(const std::filesystem::path& path) {
    auto manifest = fsops::tree_manifest(path);
    if (!manifest) return std::nullopt;
    return std::move(*manifest);
}

Result<void> validate_hash(std::string_view text) {
    bool valid = text.size() == 64;
    for (char c : text)
        valid = valid && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
    if (!valid) return fail("Invalid content hash");
    return {};
}

// Accepts the message alone or followed by a newline and more text. The equality test comes first,
// so the index after starts_with is always inside the text.
bool is_entry_changed(std::string_view text) {
    return text == kReplacedFolderMessage ||
           (text.starts_with(kReplacedFolderMessage) && text[kReplacedFolderMessage.size()] == '\n');
}

Result<std::pair<std::filesystem::path, std::string>> record_parts(const std::filesystem::path& path) {
    if (!path.has_parent_path()) return fail("Refusing to write a path without a parent");
    if (path.filename().empty()) return fail("Refusing to write an unnamed path");
    return std::pair{path.parent_path(), path.filename().native()};
}

Result<fsops::RegularFileContent> record_read(const std::filesystem::path& path) {
    auto [folder, name] = QM_TRY(record_parts(path));
    auto verified = QM_TRY(verified_record_folder(folder));
    // With a verified folder the name is opened relative to its handle, so the path is not
    // resolved again; otherwise the whole path is used.
    if (verified) return fsops::read_regular_file_at(verified->get(), name);
    return fsops::read_regular_file(path);
}

std::optional<RecordFile> file_of_pending(const std::filesystem::path& journal_folder,
                                          const std::filesystem::path& path) {
    for (auto& [file, record] : recorded_swap_files(journal_folder))
        if (record.set_aside && common::same_path(*record.set_aside, path.native())) return file;
    return std::nullopt;
}

}  // namespace quenmarrow::plans
