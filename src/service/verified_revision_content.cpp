// The content folder of a committed revision, hashed again before an upload
// sends it. The folder is found by the hash with ASCII letters lowered (as a
// case-insensitive volume would find it); the hash must match the text exactly.
#include "fsops/hashing.h"
#include "plans/journal_support.h"
#include "service/quenmarrow_service.h"

namespace quenmarrow::service {

namespace {

std::string ascii_lowered(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lowered;
}

}  // namespace

Result<std::filesystem::path> QuenmarrowService::verified_revision_content(std::string_view content_hash) {
    QM_TRY(plans::validate_hash(content_hash));
    const auto root = QM_TRY(require_library());
    auto folder = root / "Revisions" / ascii_lowered(content_hash) / "content";
    const auto manifest = QM_TRY(fsops::hash_directory(folder));
    if (manifest.content_hash != content_hash)
        return fail("The committed revision no longer matches its content hash");
    return folder;
}

}  // namespace quenmarrow::service
