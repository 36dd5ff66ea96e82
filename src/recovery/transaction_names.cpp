/*
 * Reads the plan id back out of an older kept-aside folder name and sorts entry names into
 * leftover candidates, from the text alone and without touching the disk.
 */
#include "recovery/transaction_names.h"

#include "common/uuid.h"
#include "plans/generated_names.h"
#include "service/shared_operations.h"

namespace quenmarrow::recovery {

namespace {

constexpr std::size_t kUuidLength = 36;

}  // namespace

Result<std::string> older_layout_plan(std::string_view name) {
    if (!name.starts_with(kOlderRetainedPrefix))
        return fail("Retained recovery transaction has an invalid name");
    const std::string_view rest = name.substr(kOlderRetainedPrefix.size());
    bool ascii = true;
    for (char c : rest) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    // The split is counted from the end, so dashes inside the plan id do not disturb it. For
    // "abc-" followed by a UUID, 40 bytes in all, the dash is looked for at 40 - 36 - 1 = 3 and
    // the plan is "abc". The minimum of 38 leaves room for one plan character and keeps the index
    // from wrapping.
    if (!ascii || rest.size() < kUuidLength + 2 || rest[rest.size() - kUuidLength - 1] != '-' ||
        !common::parse_uuid_text(rest.substr(rest.size() - kUuidLength)))
        return fail("Retained recovery transaction has an invalid name");
    std::string plan(rest.substr(0, rest.size() - kUuidLength - 1));
    QM_TRY(service::validate_identifier(plan));
    return plan;
}

bool is_leftover_candidate(std::string_view name, bool in_staging) {
    if (plans::is_unlink_scratch_name(name) || plans::is_private_mkdir_name(name) ||
        plans::is_scratch_tomb_name(name))
        return true;
    if (in_staging)
        return plans::is_staging_replacement_name(name) || plans::is_rollback_write_name(name) ||
               plans::is_revision_build_name(name);
    return plans::is_generated_sibling_name(name);
}

}  // namespace quenmarrow::recovery
