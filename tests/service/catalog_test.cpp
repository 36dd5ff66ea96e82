// Catalog edits and reads in the service: one table of the input rules, the
// UUID forms, what waits for the library lock and what fails before it, and
// the reads without a library.
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "library_fixture.h"
#include "service/catalog_validation.h"
#include "service/library_lock_file.h"

namespace quenmarrow::service {
namespace {

using namespace std::chrono_literals;

// The starting point for the table below: it passes every rule, so a case that changes one field
// fails for that field alone. The publisher id only has the right form; validation takes nothing
// but the input and looks up no publisher.
models::SkillMetadataInput valid_metadata() {
    models::SkillMetadataInput input;
    input.skill_id = "alpha";
    input.display_name = "Alpha";
    input.publisher_id = "0b6f2c1e-8f4a-4c3d-9e2b-1a2b3c4d5e6f";
    return input;
}

TEST(CatalogValidation, SkillMetadataRules) {
    using Edit = std::function<void(models::SkillMetadataInput&)>;
    // This letter takes two bytes in UTF-8. 120 of them make 240 bytes and must still pass as a
    // name, which shows that the limit counts characters and not bytes.
    const std::string accented = "é";
    std::string many_accents;
    for (int i = 0; i < 120; ++i) many_accents += accented;
    // Limits are tested at the edge, such as 120 and 121 characters for a name. A blank name with
    // a tab gets the message about presence, so that is settled before the characters are looked
    // at. Tabs and line breaks are refused in a name but allowed in notes. The bytes C2 85 encode
    // U+0085, a control character outside ASCII. The fallback word is accepted for a publisher but
    // not for a pack.
    struct Case {
        const char* name;
        Edit edit;
        std::string expected;
    } cases[] = {
        {"valid", [](auto&) {}, "ok"},
        {"id of 101", [](auto& i) { i.skill_id = std::string(101, 'a'); }, "Invalid identifier"},
        {"publisher", [](auto& i) { i.publisher_id = "nope"; }, "Publisher identifier is invalid"},
        {"fallback publisher", [](auto& i) { i.publisher_id = "cloud-unknown-publisher"; }, "ok"},
        {"primary pack", [](auto& i) { i.primary_pack_id = "cloud-unknown-publisher"; },
         "Pack identifier is invalid"},
        {"pack list",
         [](auto& i) {
             // The first id is valid and the second is not, so the case fails if only the first
             // entry of the list is checked.
             i.pack_ids = {"0b6f2c1e8f4a4c3d9e2b1a2b3c4d5e6f", "x"};
         },
         "Pack identifier is invalid"},
        {"name 120", [](auto& i) { i.display_name = std::string(120, 'n'); }, "ok"},
        {"name 120 accented", [&](auto& i) { i.display_name = many_accents; }, "ok"},
        {"name 121", [](auto& i) { i.display_name = std::string(121, 'n'); },
         "Skill name must be present and at most 120 characters"},
        {"name blank", [](auto& i) { i.display_name = " \t "; },
         "Skill name must be present and at most 120 characters"},
        {"name spaced", [](auto& i) { i.display_name = "  Alpha  "; }, "ok"},
        {"name tab", [](auto& i) { i.display_name = "Al\tpha"; },
         "Skill name contains unsupported characters"},
        {"name C1", [](auto& i) { i.display_name = "Al\xC2\x85pha"; },
         "Skill name contains unsupported characters"},
        {"short 281", [](auto& i) { i.short_description = std::string(281, 's'); },
         "Short description must be valid and at most 280 characters"},
        {"long 5001", [](auto& i) { i.long_description = std::string(5001, 'l'); },
         "Long description must be valid and at most 5000 characters"},
        {"notes 5001", [](auto& i) { i.notes = std::string(5001, 'n'); },
         "Notes must be valid and at most 5000 characters"},
        {"notes breaks", [](auto& i) { i.notes = "a\tb\nc\r\nd"; }, "ok"},
        {"notes bell", [](auto& i) { i.notes = "a\x07"; }, "Notes contains unsupported characters"},
        {"artwork token", [](auto& i) { i.artwork = std::string(40, 'a'); }, "ok"},
        {"artwork empty", [](auto& i) { i.artwork = ""; }, "ok"},
        {"artwork 41", [](auto& i) { i.artwork = std::string(41, 'a'); },
         "Artwork must be a Quenmarrow-managed token, not a URL or filesystem path"},
        {"artwork url", [](auto& i) { i.artwork = "https://x"; },
         "Artwork must be a Quenmarrow-managed token, not a URL or filesystem path"},
        {"artwork dot", [](auto& i) { i.artwork = "a.png"; },
         "Artwork must be a Quenmarrow-managed token, not a URL or filesystem path"},
        {"51 tags", [](auto& i) { i.tags = std::vector<std::string>(51, "t"); },
         "Tags contains too many values"},
        {"blank tag", [](auto& i) { i.tags = {" "}; }, "Tags must be present and at most 80 characters"},
        {"long category", [](auto& i) { i.categories = {std::string(81, 'c')}; },
         "Categories must be present and at most 80 characters"},
        {"agent control", [](auto& i) { i.compatible_agents = {"a\nb"}; },
         "Compatible agents contains unsupported characters"},
    };
    // Every case edits a fresh input, so no change carries over from one row to the next.
    for (const auto& c : cases) {
        auto input = valid_metadata();
        c.edit(input);
        EXPECT_EQ(outcome(validate_skill_metadata_input(input)), c.expected) << c.name;
    }
}

TEST(CatalogValidation, PublisherPackAndReorderRules) {
    models::PublisherInput publisher;
    publisher.display_name = "P";
    // One character over the limit of 500. The description limits below are passed by one in the
    // same way.
    publisher.homepage = std::string(501, 'h');
    EXPECT_EQ(outcome(validate_publisher_input(publisher)),
              "Publisher homepage must be valid and at most 500 characters");
    // The homepage is not checked for being a real address. This text passes, so the error moves
    // on to the description.
    publisher.homepage = "not an address";
    publisher.short_description = std::string(281, 'd');
    EXPECT_EQ(outcome(validate_publisher_input(publisher)),
              "Publisher description must be valid and at most 280 characters");
    publisher.short_description.reset();
    // Braces and capital letters are accepted in an id, just as the table of UUID forms below
    // lists them.
    publisher.id = "{0B6F2C1E-8F4A-4C3D-9E2B-1A2B3C4D5E6F}";
    EXPECT_EQ(outcome(validate_publisher_input(publisher)), "ok");

    models::PackInput pack;
    pack.publisher_id = "urn:uuid:0b6f2c1e-8f4a-4c3d-9e2b-1a2b3c4d5e6f";
    pack.display_name = " Pack ";
    EXPECT_EQ(outcome(validate_pack_input(pack)), "ok");
    pack.display_name = "Pa\tck";
    EXPECT_EQ(outcome(validate_pack_input(pack)), "Pack name contains unsupported characters");
    pack.display_name = "Pack";
    // The accent of a pack follows the artwork rule and shares its message, so a colour written
    // with a hash sign is refused.
    pack.accent = "#fff";
    EXPECT_EQ(outcome(validate_pack_input(pack)),
              "Artwork must be a Quenmarrow-managed token, not a URL or filesystem path");
    pack.accent.reset();
    pack.description = std::string(501, 'd');
    EXPECT_EQ(outcome(validate_pack_input(pack)),
              "Pack description must be valid and at most 500 characters");
    pack.description.reset();
    pack.id = "cloud-unknown-publisher";
    EXPECT_EQ(outcome(validate_pack_input(pack)), "Pack identifier is invalid");

    // The fallback word is valid as the publisher whose packs are reordered, though the same word
    // was just refused as a pack id. The pack id here is the bare form without hyphens.
    EXPECT_EQ(
        outcome(validate_reorder_input("cloud-unknown-publisher", {"0b6f2c1e8f4a4c3d9e2b1a2b3c4d5e6f"})),
        "ok");
    // The publisher is checked even when there are no packs to reorder.
    EXPECT_EQ(outcome(validate_reorder_input("x", {})), "Publisher identifier is invalid");
}

TEST(CatalogValidation, UuidForms) {
    // Bare digits may come with or without hyphens, but the forms in braces and with the urn
    // prefix need the hyphens, and the prefix must be lower case. One of the refused texts has the
    // full 36 characters with the last hyphen missing, so checking the length alone would let it
    // through. Others have 31 digits, the letter g, or an opening brace that is not closed.
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"0b6f2c1e8f4a4c3d9e2b1a2b3c4d5e6f", true},
        {"0B6F2C1E8F4A4C3D9E2B1A2B3C4D5E6F", true},
        {"0b6f2c1e-8f4a-4c3d-9e2b-1a2b3c4d5e6f", true},
        {"{0b6f2c1e-8f4a-4c3d-9e2b-1a2b3c4d5e6f}", true},
        {"urn:uuid:0b6f2c1e-8f4a-4c3d-9e2b-1a2b3c4d5e6f", true},
        {"0b6f2c1e8f4a4c3d9e2b1a2b3c4d5e6", false},
        {"0b6f2c1e-8f4a-4c3d-9e2b1a2b3c4d5e6f0", false},
        {"{0b6f2c1e8f4a4c3d9e2b1a2b3c4d5e6f}", false},
        {"urn:uuid:0b6f2c1e8f4a4c3d9e2b1a2b3c4d5e6f", false},
        {"URN:UUID:0b6f2c1e-8f4a-4c3d-9e2b-1a2b3c4d5e6f", false},
        {"0b6f2c1e-8f4a-4c3d-9e2b-1a2b3c4d5e6g", false},
        {"{0b6f2c1e-8f4a-4c3d-9e2b-1a2b3c4d5e6f", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_uuid_form(c.text), c.valid) << c.text;
}

class CatalogEdits : public LibraryFixture {};

TEST_F(CatalogEdits, EditsWaitForTheLockButInvalidInputFailsAtOnce) {
    // The pipe tells the parent when the child has the lock. Without it the parent could call the
    // service before the lock is taken and see no wait.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // Another process holds the lock for a moment.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The child acquires the lock first and writes the byte after that, then holds on for 400
        // ms. _exit skips destructors and the rest of the test program, so the lock ends with the
        // process itself.
        auto lock = LibraryExecutionFileLock::acquire(library);
        (void)!::write(ready[1], "y", 1);
        ::usleep(400000);
        ::_exit(0);
    }
    char byte = 0;
    // Blocks until the child has written its byte, so the clock below starts with the lock already
    // held.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    auto invalid = valid_metadata();
    invalid.skill_id = std::string(101, 'a');
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(outcome(service->save_skill_metadata(invalid)), "Invalid identifier");
    // The child holds the lock for 400 ms, so an answer within 300 ms was given without waiting
    // for it. The gap of 100 ms leaves room for the delay between the child's byte and the start
    // of the clock.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 300ms);
    models::PublisherInput publisher;
    publisher.display_name = "Waited";
    auto saved = service->save_publisher(publisher);
    // Measured from the same start: the save can return only once the child is gone, so at least
    // 300 ms must have passed.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    ASSERT_TRUE(saved) << saved.error().message();
    EXPECT_EQ(saved->display_name, "Waited");
    // The child has to be collected, or it would stay behind as a zombie until the test program
    // ends.
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST_F(CatalogEdits, SavesReadsAndRefusals) {
    models::PublisherInput publisher;
    publisher.display_name = "Pub";
    auto saved = service->save_publisher(publisher);
    ASSERT_TRUE(saved) << saved.error().message();
    models::PackInput pack;
    pack.publisher_id = saved->id;
    pack.display_name = "  Spaced  ";
    auto stored = service->save_pack(pack);
    ASSERT_TRUE(stored) << stored.error().message();
    // Validation accepts the surrounding spaces, and saving removes them, so the stored name
    // differs from the one sent.
    EXPECT_EQ(stored->display_name, "Spaced");
    auto state = service->reorder_packs(saved->id, {stored->id});
    ASSERT_TRUE(state) << state.error().message();
    EXPECT_EQ(state->packs.size(), 1u);
    EXPECT_EQ(service->publishers()->size(), 1u);
    EXPECT_EQ(service->packs()->size(), 1u);

    // The database's refusal of a match comes back unchanged.
    EXPECT_EQ(outcome(service->match_skill_metadata({"same", "same"})),
              "Choose a different cataloged skill to match");
    EXPECT_EQ(outcome(service->match_skill_metadata({"missing", "other"})), "Unidentified skill not found");

    // The id from valid_metadata is well formed but belongs to no publisher in this library, so it
    // is replaced by the saved one.
    auto metadata = valid_metadata();
    metadata.publisher_id = saved->id;
    const std::string source = dir / "sources/alpha";
    make_skill(source, "Alpha");
    // The skill has to be in the library before its metadata is saved and its detail read; this
    // also gives it the single revision counted below.
    store_revision("alpha", "Alpha", source);
    auto kept = service->save_skill_metadata(metadata);
    ASSERT_TRUE(kept) << kept.error().message();
    auto detail = service->skill_detail("alpha");
    ASSERT_TRUE(detail);
    EXPECT_TRUE(detail->metadata.has_value());
    EXPECT_EQ(service->revisions("alpha")->size(), 1u);
    // An unknown skill has an empty list of revisions and no error, while asking for its detail
    // fails.
    EXPECT_EQ(service->revisions("nobody")->size(), 0u);
    EXPECT_EQ(outcome(service->skill_detail("nobody")), "Skill not found");
}

TEST(CatalogWithoutLibrary, ReadsNeedALibrary) {
    testing::TempDir dir;
    // The settings path lies in a new temporary folder, so the service starts without a chosen
    // library.
    auto service = QuenmarrowService::create(
        dir / "settings.json", std::make_shared<FolderAccessManager>(
                                   false, std::make_shared<platform::bookmarks::RecordBookmarkProvider>()));
    EXPECT_EQ(outcome(service->publishers()), "Choose a Quenmarrow Library first");
    EXPECT_EQ(outcome(service->packs()), "Choose a Quenmarrow Library first");
    EXPECT_EQ(outcome(service->skill_detail("alpha")), "Choose a Quenmarrow Library first");
    EXPECT_EQ(outcome(service->revisions("alpha")), "Choose a Quenmarrow Library first");
    // This input is valid, so the refusal below comes from the missing library and not from the
    // input rules.
    models::PublisherInput publisher;
    publisher.display_name = "P";
    EXPECT_EQ(outcome(service->save_publisher(publisher)), "Choose a Quenmarrow Library first");
}

}  // namespace
}  // namespace quenmarrow::service
