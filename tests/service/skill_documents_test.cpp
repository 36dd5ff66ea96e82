// Skill documents: the preview limit, byte-order marks, unreadable entry
// documents, the document order, and the checks that keep a swapped file, an
// edited revision or an unknown hash from being shown.
#include <filesystem>

#include "library_fixture.h"
#include "platform/sys/hooks.h"

namespace quenmarrow::service {
namespace {

namespace hooks = platform::sys::hooks;

// Tests here plant skills on disk, read them back through the service, and compare the returned
// document or the message that outcome() gives.
class SkillDocuments : public LibraryFixture {
protected:
    // An unmanaged skill whose only placement is `agent/{id}` holding `files`.
    std::string unmanaged(const std::string& id,
                          const std::vector<std::pair<std::string, std::string>>& files) {
        // The id doubles as the display name.
        observed_skill(id, id);
        const std::string folder = agent + "/" + id;
        for (const auto& [path, bytes] : files) {
            // A nested path such as docs/x.markdown needs its parent first. For SKILL.md the
            // parent is the skill's own folder, so that gets created here too; with an empty list
            // no folder is made.
            testing::make_dirs(std::filesystem::path(folder + "/" + path).parent_path());
            testing::write_file(folder + "/" + path, bytes);
        }
        place(id, folder, models::PlacementMode::Unmanaged, std::nullopt);
        return folder;
    }
    // Path comes before hash, the reverse of read_skill_document. Both are optional strings, so a
    // swapped pair would still compile; a test that wants a hash alone passes nullopt first.
    Result<models::SkillDocument> read(const std::string& id, std::optional<std::string> path = std::nullopt,
                                       std::optional<std::string> hash = std::nullopt) {
        return service->read_skill_document(id, hash, path);
    }
};

TEST_F(SkillDocuments, PreviewLimitAndByteOrderMark) {
    // 1024 * 1024 bytes. The limit is inclusive: this length is shown whole, and one byte more is
    // refused.
    const std::string limit(1048576, 'a');
    unmanaged("exact", {{"SKILL.md", limit}});
    unmanaged("over", {{"SKILL.md", limit + "a"}});
    // A hex escape swallows following hex digits, so the text after the mark must not begin with
    // 0-9 or A-F; the H ends it.
    unmanaged("marked", {{"SKILL.md", "\xEF\xBB\xBFHello"}});

    auto exact = read("exact");
    ASSERT_TRUE(exact) << exact.error().message();
    EXPECT_EQ(exact->byte_length, 1048576u);
    EXPECT_EQ(exact->entrypoint, models::SkillEntrypoint(models::EntrypointReady{limit}));
    EXPECT_EQ(exact->source, models::DocumentSource::Source);

    auto over = read("over");
    ASSERT_TRUE(over) << over.error().message();
    // With no path given, an oversized entry document does not fail the read: the reason travels
    // inside a successful result.
    EXPECT_EQ(over->entrypoint, models::unreadable_entrypoint(models::UnreadableReason::TooLarge));
    EXPECT_EQ(std::get<models::EntrypointUnreadable>(over->entrypoint).message,
              "SKILL.md is too large to preview (limit: 1 MiB).");
    EXPECT_EQ(over->path, "SKILL.md");
    // Zero, not 1048577, because no text was loaded.
    EXPECT_EQ(over->byte_length, 0u);
    // Asking for the same file by name turns the condition into an error.
    EXPECT_EQ(outcome(read("over", "SKILL.md")), "Document is too large to preview");

    auto marked = read("marked");
    ASSERT_TRUE(marked);
    EXPECT_EQ(marked->markdown, "Hello");
    // Eight bytes on disk, less the three of the mark.
    EXPECT_EQ(marked->byte_length, 5u);
}

TEST_F(SkillDocuments, UnreadableEntrypointAndDocumentOrder) {
    // The bytes 0xff and 0xfe cannot occur in UTF-8.
    unmanaged("mixed", {{"SKILL.md", "\xff\xfe"},
                        {"guide.md", "Guide"},
                        {"b.md", "\xff"},
                        {"A.MD", "\xff"},
                        {"docs/x.markdown", "x"},
                        {"notes.txt", "n"}});
    auto document = read("mixed");
    ASSERT_TRUE(document) << document.error().message();
    EXPECT_EQ(document->entrypoint, models::unreadable_entrypoint(models::UnreadableReason::InvalidText));
    // SKILL.md leads, the rest follow in byte order, so A.MD sorts before b.md. The extension
    // matches in either case, and unreadable documents stay listed.
    EXPECT_EQ(document->documents,
              (std::vector<std::string>{"SKILL.md", "A.MD", "b.md", "docs/x.markdown", "guide.md"}));
    // The full file list gives SKILL.md no special place: plain byte order puts A before S.
    EXPECT_EQ(document->files, (std::vector<std::string>{"A.MD", "SKILL.md", "b.md", "docs/x.markdown",
                                                         "guide.md", "notes.txt"}));
    // The first readable document after SKILL.md in the listed order.
    EXPECT_EQ(document->path, "docs/x.markdown");
    EXPECT_EQ(document->markdown, "x");
    EXPECT_EQ(outcome(read("mixed", "notes.txt")), "Document not found in this skill");
    // The fallback passed over b.md silently, but naming it reports the reason.
    EXPECT_EQ(outcome(read("mixed", "b.md")), "Document is not valid UTF-8");

    unmanaged("nothing", {{"SKILL.md", "\xff"}, {"data.bin", "x"}});
    auto empty = read("nothing");
    ASSERT_TRUE(empty);
    // With no other Markdown file to fall back on, the path stays on the entry document and the
    // text is empty.
    EXPECT_EQ(empty->path, "SKILL.md");
    EXPECT_EQ(empty->markdown, "");
    EXPECT_EQ(empty->byte_length, 0u);
}

TEST_F(SkillDocuments, SwappedDocumentIsRefused) {
    const std::string folder = unmanaged("swap", {{"SKILL.md", "Entry"}, {"guide.md", "Original"}});
    hooks::ScopedHooks scoped;
    // The write happens in the middle of the read. Both texts are eight bytes long, so comparing
    // sizes would not reveal the swap.
    hooks::before_call({platform::sys::Call::openat, folder + "/guide.md"}, 2,
                       [&] { testing::write_file(folder + "/guide.md", "Replaced"); });
    EXPECT_EQ(outcome(read("swap", "guide.md")), "Document changed while it was being read");
}

TEST_F(SkillDocuments, RevisionsAndTheirChecks) {
    const std::string source = dir / "sources/rev";
    make_skill(source, "Rev");
    const std::string hash = store_revision("rev", "Rev", source);
    auto current = read("rev");
    ASSERT_TRUE(current) << current.error().message();
    EXPECT_EQ(current->content_hash, hash);
    EXPECT_TRUE(current->is_current);
    EXPECT_EQ(current->source, models::DocumentSource::Revision);

    // A well-formed but unknown hash, a malformed one and an empty one get the same answer; an
    // empty string is not treated like nullopt.
    for (const std::string& unknown : {std::string(64, 'a'), std::string("not-a-hash"), std::string()})
        EXPECT_EQ(outcome(read("rev", std::nullopt, unknown)), "Revision not found for this skill")
            << unknown;
    // This spoils the stored copy, so the reads that must succeed come before it.
    testing::write_file(library + "/Revisions/" + hash + "/content/SKILL.md", "edited");
    EXPECT_EQ(outcome(read("rev")), "The stored revision no longer matches its content hash");
    EXPECT_EQ(outcome(read("missing-skill")), "Skill not found");
    EXPECT_EQ(outcome(read("bad id")), "Invalid identifier");
}

TEST_F(SkillDocuments, UnmanagedSourceOutsideTheAgentFolders) {
    observed_skill("stray", "Stray");
    // The folder exists but lies beside the agent folder, so its location is what rules it out as
    // a source.
    const std::string elsewhere = dir / "elsewhere/stray";
    make_skill(elsewhere, "Stray");
    place("stray", elsewhere, models::PlacementMode::Unmanaged, std::nullopt);
    EXPECT_EQ(outcome(read("stray")), "No readable source is available for this skill");
}

}  // namespace
}  // namespace quenmarrow::service

namespace quenmarrow::service {
namespace {

// Works on a manifest alone, with no files on disk. The near misses are a bare dot, no extension,
// .mdx, and a folder named dir.md, which does not make its file y a document.
TEST(MarkdownDocumentPaths, ExtensionsAndOrder) {
    fsops::ContentManifest manifest;
    for (const char* path :
         {"b.md", "notes.", "README", "A.MD", "docs/x.markdown", "SKILL.md", "x.mdx", "dir.md/y"})
        manifest.files.push_back({path, 0, ""});
    EXPECT_EQ(markdown_document_paths(manifest),
              (std::vector<std::string>{"SKILL.md", "A.MD", "b.md", "docs/x.markdown"}));
    // SKILL.md is moved to the front in the document list, not here.
    EXPECT_EQ(content_file_paths(manifest).front(), "A.MD");
}

}  // namespace
}  // namespace quenmarrow::service
