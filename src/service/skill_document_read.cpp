// read_skill_document: a stored revision of the skill, or for a skill without
// one the folder of its first acceptable unmanaged placement, hashed afresh and
// shown with its entry document's status. It reads only; no lock is taken.
#include <algorithm>

#include "database/skills.h"
#include "fsops/hashing.h"
#include "service/path_guards.h"
#include "service/quenmarrow_service.h"
#include "service/shared_operations.h"

namespace quenmarrow::service {

// Finds the content to show for one skill and fills a SkillDocument from it. read_skill_document
// checks the id, loads the skill's detail from the library database, and resolves either a
// revision or, through resolve_unmanaged_source, a placement folder. Both ways give a
// ResolvedContent whose manifest then drives the file lists, the entry document and the text that
// is read.
Result<ResolvedContent> QuenmarrowService::resolve_unmanaged_source(
    const std::vector<models::Placement>& placements) {
    for (const auto& placement : placements) {
        if (placement.mode != models::PlacementMode::Unmanaged) continue;
        // Only a wrong mode or a refused path moves on to the next placement. After this check an
        // error in guarding or hashing ends the search, even if later placements remain.
        if (!validate_observed_placement_path(placement.agent_id, placement.path)) continue;
        const std::filesystem::path path = placement.path;
        if (auto test_root = QM_TRY(validated_test_root())) QM_TRY(guard_path_against(*test_root, path));
        auto manifest = QM_TRY(fsops::hash_directory(path));
        // Copied out first, because the manifest itself is moved into the result.
        auto hash = manifest.content_hash;
        return ResolvedContent{std::move(hash), path, std::move(manifest), models::DocumentSource::Source,
                               false};
    }
    return fail("No readable source is available for this skill");
}

Result<models::SkillDocument> QuenmarrowService::read_skill_document(
    std::string_view skill_id, const std::optional<std::string>& content_hash,
    const std::optional<std::string>& path) {
    QM_TRY(validate_identifier(skill_id));
    const auto root = QM_TRY(require_library());
    const auto db = QM_TRY(database::LibraryDatabase::open(root));
    auto detail = QM_TRY(database::skill_detail(db, skill_id));
    if (!detail) return fail("Skill not found");
    ResolvedContent content;
    // A requested hash wins over the current revision. Either one must be among this skill's own
    // revisions, so a hash that belongs only to another skill is refused.
    if (const auto& wanted = content_hash ? content_hash : detail->skill.current_revision_hash) {
        const auto revision = QM_TRY(find_revision(detail->revisions, *wanted));
        content = QM_TRY(resolve_revision(root, revision));
    } else {
        content = QM_TRY(resolve_unmanaged_source(detail->placements));
    }

    models::SkillDocument document;
    document.skill_id = std::string(skill_id);
    document.content_hash = content.content_hash;
    document.source = content.source;
    document.is_current = content.is_current;
    document.documents = markdown_document_paths(content.manifest);
    document.files = content_file_paths(content.manifest);
    document.entrypoint = read_entrypoint(content);
    document.path = "SKILL.md";
    if (path) {
        // Only listed Markdown paths can be asked for; another file of the skill appears in files
        // but is refused here. Unlike the fallback below, a failed read is returned to the caller.
        if (std::find(document.documents.begin(), document.documents.end(), *path) ==
            document.documents.end())
            return fail("Document not found in this skill");
        auto shown = QM_TRY(read_document(content, *path));
        document.path = *path;
        document.markdown = std::move(shown.text);
        document.byte_length = shown.byte_length;
    } else if (auto* ready = std::get_if<models::EntrypointReady>(&document.entrypoint)) {
        document.markdown = ready->markdown;
        document.byte_length = ready->markdown.size();
    } else {
        // With SKILL.md missing or unreadable, the first readable document in list order is shown.
        // If SKILL.md is too large, "a.md" is not UTF-8 and "b.md" is fine, the result shows
        // "b.md". If none can be read, path stays "SKILL.md" and no text is set.
        for (const auto& candidate : document.documents) {
            if (candidate == "SKILL.md") continue;
            if (auto shown = read_document(content, candidate)) {
                document.path = candidate;
                document.markdown = std::move(shown->text);
                document.byte_length = shown->byte_length;
                break;
            }
        }
    }
    return document;
}

}  // namespace quenmarrow::service
