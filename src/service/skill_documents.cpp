// Document reads of a resolved skill content. Every text shown is checked
// against the SHA-256 that the fresh manifest recorded for the file, so a file
// swapped between hashing and reading is refused instead of shown.
#include "service/skill_documents.h"

#include <algorithm>

#include "common/sha256.h"
#include "common/utf8.h"
#include "fsops/hashing.h"
#include "fsops/regular_files.h"
#include "plans/journal_support.h"
#include "service/path_guards.h"

namespace quenmarrow::service {

namespace {

// Resolves a revision to a hashed folder and reads single documents out of it. A ResolvedContent
// carries the folder and its manifest together; the list functions use only the manifest, while
// read_document looks a path up there before it opens the file. read_entrypoint builds on
// read_document and turns its errors into a status. The two message constants here link those
// functions, since the status is chosen by comparing error text.
constexpr std::string_view kTooLarge = "Document is too large to preview";
constexpr std::string_view kNotUtf8 = "Document is not valid UTF-8";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool is_markdown_path(std::string_view path) {
    const auto dot = path.rfind('.');
    // A path with no dot or with a final dot has no extension, so "README" and "README." are not
    // Markdown. "notes.MD" is, since ASCII capitals are lowered below. In "a.md/b" the text after
    // the dot is "md/b", which does not match.
    if (dot == std::string_view::npos || dot + 1 == path.size()) return false;
    std::string extension(path.substr(dot + 1));
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return extension == "md" || extension == "markdown";
}

}  // namespace

Result<models::RevisionSummary> find_revision(const std::vector<models::RevisionSummary>& revisions,
                                              std::string_view content_hash) {
    for (const auto& revision : revisions)
        if (revision.content_hash == content_hash) return revision;
    return fail("Revision not found for this skill");
}

Result<ResolvedContent> resolve_revision(const std::filesystem::path& library_root,
                                         const models::RevisionSummary& revision) {
    // Checked before the hash is used as a folder name in the path below.
    QM_TRY(plans::validate_hash(revision.content_hash));
    const auto folder = library_root / "Revisions" / revision.content_hash / "content";
    if (auto test_root = QM_TRY(validated_test_root())) QM_TRY(guard_path_against(*test_root, folder));
    auto manifest = QM_TRY(fsops::hash_directory(folder));
    // The folder's name alone proves nothing about its content; a file edited in place gives
    // another tree hash and is refused here.
    if (manifest.content_hash != revision.content_hash)
        return fail("The stored revision no longer matches its content hash");
    return ResolvedContent{revision.content_hash, folder, std::move(manifest),
                           models::DocumentSource::Revision, revision.is_current};
}

Result<DocumentText> read_document(const ResolvedContent& content, std::string_view relative_path) {
    // The path must equal a manifest entry exactly, so no path outside the manifest is ever
    // opened.
    const auto file = std::find_if(content.manifest.files.begin(), content.manifest.files.end(),
                                   [&](const auto& entry) { return entry.path == relative_path; });
    if (file == content.manifest.files.end()) return fail("Document not found in this skill");
    auto fd = QM_TRY(fsops::open_regular_file(content.folder, std::string(relative_path)));
    auto bytes = QM_TRY(fsops::read_up_to(fd.get(), kDocumentPreviewLimit));
    // Must come before the hash check: the bytes of a longer file are cut off, and their digest
    // would wrongly report a change. A file of 1048576 bytes passes, one of 1048577 does not.
    if (bytes.size() > kDocumentPreviewLimit) return fail(std::string(kTooLarge));
    if (common::sha256_hex(bytes) != file->sha256) return fail("Document changed while it was being read");
    if (!common::is_valid_utf8(bytes)) return fail(std::string(kNotUtf8));
    // Removed only after the hash check, because the recorded digest covers the mark too. A
    // 10-byte file that starts with it gives a byte_length of 7.
    if (bytes.starts_with(kByteOrderMark)) bytes.erase(0, kByteOrderMark.size());
    // Taken before the move below empties the string.
    const auto length = static_cast<std::uint64_t>(bytes.size());
    return DocumentText{std::move(bytes), length};
}

models::SkillEntrypoint read_entrypoint(const ResolvedContent& content) {
    const bool present = std::any_of(content.manifest.files.begin(), content.manifest.files.end(),
                                     [](const auto& file) { return file.path == "SKILL.md"; });
    // Without this test a missing file would come back from read_document as an error and be
    // reported as unreadable for another reason.
    if (!present) return models::EntrypointMissing{};
    auto document = read_document(content, "SKILL.md");
    if (document) return models::EntrypointReady{std::move(document->text)};
    const auto& message = document.error().message();
    // Relies on read_document failing with these same constants; any other message ends as Other.
    if (message == kNotUtf8) return models::unreadable_entrypoint(models::UnreadableReason::InvalidText);
    if (message == kTooLarge) return models::unreadable_entrypoint(models::UnreadableReason::TooLarge);
    return models::unreadable_entrypoint(models::UnreadableReason::Other);
}

std::vector<std::string> markdown_document_paths(const fsops::ContentManifest& manifest) {
    std::vector<std::string> paths;
    for (const auto& file : manifest.files)
        if (is_markdown_path(file.path)) paths.push_back(file.path);
    std::sort(paths.begin(), paths.end());
    // The rotation moves only the entries up to SKILL.md and keeps the rest in order: "A.md",
    // "SKILL.md", "a.md" becomes "SKILL.md", "A.md", "a.md".
    if (auto entry = std::find(paths.begin(), paths.end(), "SKILL.md"); entry != paths.end())
        std::rotate(paths.begin(), entry, entry + 1);
    return paths;
}

std::vector<std::string> content_file_paths(const fsops::ContentManifest& manifest) {
    std::vector<std::string> paths;
    for (const auto& file : manifest.files) paths.push_back(file.path);
    std::sort(paths.begin(), paths.end());
    return paths;
}

}  // namespace quenmarrow::service
