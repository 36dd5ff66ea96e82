// Reading a skill's documents for the details panel: the content a read works
// on (a stored revision or an unmanaged source, hashed afresh), the document
// lists of its manifest, and single documents verified against that manifest.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/core_error.h"
#include "fsops/content_manifest.h"
#include "models/documents.h"
#include "models/library_state.h"

namespace quenmarrow::service {

inline constexpr std::size_t kDocumentPreviewLimit = 1048576;

struct ResolvedContent {
    std::string content_hash;
    std::filesystem::path folder;
    fsops::ContentManifest manifest;
    models::DocumentSource source = models::DocumentSource::Revision;
    bool is_current = false;
};

struct DocumentText {
    std::string text;
    std::uint64_t byte_length = 0;
};

// "Revision not found for this skill" when no revision has the hash.
Result<models::RevisionSummary> find_revision(const std::vector<models::RevisionSummary>& revisions,
                                              std::string_view content_hash);
// "Revisions/{hash}/content", guarded and hashed; its tree hash must be the revision's.
Result<ResolvedContent> resolve_revision(const std::filesystem::path& library_root,
                                         const models::RevisionSummary& revision);
// The text of one manifest file, read only as far as the preview limit and one byte.
Result<DocumentText> read_document(const ResolvedContent& content, std::string_view relative_path);
models::SkillEntrypoint read_entrypoint(const ResolvedContent& content);
// Markdown paths in byte order with "SKILL.md" first.
std::vector<std::string> markdown_document_paths(const fsops::ContentManifest& manifest);
std::vector<std::string> content_file_paths(const fsops::ContentManifest& manifest);

}  // namespace quenmarrow::service
