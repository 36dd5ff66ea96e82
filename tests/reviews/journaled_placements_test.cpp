// Journaled creation and replacement of managed copies, through the real swap
// journal of a transaction folder made here, with races through the seam.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "database/placements.h"
#include "fsops/held_dir.h"
#include "fsops/identities.h"
#include "fsops/library_layout.h"
#include "fsops/library_roots.h"
#include "models/swap_record.h"
#include "plans/managed_copy.h"
#include "plans/path_precondition.h"
#include "plans/side_entries.h"
#include "plans/transaction_folder.h"
#include "platform/sys/hooks.h"
#include "review_fixture.h"

namespace quenmarrow::reviews {
namespace {

namespace hooks = platform::sys::hooks;
using platform::sys::Call;

constexpr const char* kReplaced =
    "The folder was replaced by another one before Quenmarrow could act on it; it was left as it is.";

// Fixture that runs single creations and replacements in this process. Hooks on system calls stage
// the races, and an observer catches each entry the service would pass to the quarantine, so tests
// can compare the hand-over, the journal rows and the names left in the agent folder.
class JournaledPlacements : public ReviewFixture {
protected:
    std::string plan = "plan-1";
    fs::path transaction;
    std::string hash;
    // Filled by the observer in the order the hand-overs happen. Tests that run several operations
    // clear it between them, because they expect exactly one entry per operation.
    std::vector<plans::SideHandOver> hand_overs;
    hooks::ScopedHooks scoped;

    void SetUp() override {
        ReviewFixture::SetUp();
        fsops::register_library_root(root);
        transaction = plans::transaction_directory(root, plan);
        auto transactions = fsops::open_library_folder(root, {"Staging", "Transactions"}, std::nullopt);
        ASSERT_TRUE(transactions);
        auto held = fsops::HeldDir::create_at(transactions->get(), plan, transaction);
        ASSERT_TRUE(held);
        // The row ties the plan to the identity of the folder just created, taken from the open
        // handle and not looked up again by path.
        ASSERT_TRUE(db().put_transaction_anchors(
            {.plan_id = plan, .root_identity = fsops::path_identity_token_of(held->identity())}));
        service->set_active_transaction_path(transaction);
        // Content of the library copy. The front matter gives it the declared name pdf, and
        // notes/a.txt is the file that a later race edits while it is read.
        hash = revision({{"SKILL.md", "---\nname: pdf\n---\n"}, {"notes/a.txt", "a"}});
        skill("pdf", hash);
        // The quarantine routines have their own tests; here each hand-over is held back
        // so the entry it names stays in view.
        plans::set_side_hand_over_observer([this](const plans::SideHandOver& h) {
            hand_overs.push_back(h);
            // Returning true marks the hand-over as dealt with, so the real routine does not run
            // and the entry stays where it is.
            return true;
        });
    }
    // The observer captures this fixture, so it has to be removed before the fixture is destroyed.
    void TearDown() override { plans::set_side_hand_over_observer({}); }

    // Keeps the order of the rows, so back() is the newest swap, which the failure tests rely on.
    // A failed query gives an empty list, and a record that does not parse is left out, both after
    // the test was marked as failed.
    std::vector<models::SwapRecord> records() {
        std::vector<models::SwapRecord> found;
        auto rows = db().swap_records(plan);
        EXPECT_TRUE(rows) << rows.error().message();
        if (!rows) return found;
        for (const auto& row : *rows) {
            auto record = json::read_text<models::SwapRecord>(row.record_json);
            EXPECT_TRUE(record) << record.error().message();
            if (record) found.push_back(*record);
        }
        return found;
    }
    // Names in the agent folder that the program generated.
    std::vector<std::string> side_names(const std::string& kind) {
        // Matches on the marker and the kind together, so asking for "new" does not pick up backup
        // or replacement folders.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(agents))
            if (entry.path().filename().native().find(".quenmarrow-" + kind + "-") != std::string::npos)
                names.push_back(entry.path().filename());
        return names;
    }
    // The state a caller expects to find: a folder whose content has the given hash.
    models::PathPrecondition directory_state(const std::optional<std::string>& fingerprint) {
        return {"directory", fingerprint};
    }
    // How many fsyncs below the agent folder run before the last rename that names `side`
    // (the first one names it when the folder is made under a private name).
    int fsyncs_before_rename(const std::function<void()>& run, const std::string& side) {
        // Meant for a dry run against another destination. The count it gives serves as the nth of
        // a hook on the real run, which works as long as both runs make the same calls in the same
        // order.
        hooks::start_recording();
        run();
        // Taken before the reset, and the reset is needed so that the recording does not run on
        // into the hooks the caller sets next.
        const auto calls = hooks::recorded_calls();
        hooks::reset();
        int count = 0;
        int before_last = 0;
        for (const auto& call : calls) {
            // Overwritten at each match, so the last one wins. With a private creation rename,
            // five flushes and then the move into place, the value goes from 0 to 5. If no rename
            // names the side folder the result is 0.
            if (call.call == Call::renameat2 && call.detail.find(side) != std::string::npos)
                before_last = count;
            if (call.call == Call::fsync && call.detail.find(agents.native()) != std::string::npos) ++count;
        }
        return before_last;
    }
};

TEST_F(JournaledPlacements, CreationMovesTheBuiltCopyIntoPlace) {
    const auto destination = agents / "pdf";
    ASSERT_TRUE(service->create_journaled_at(destination, library_copy("pdf"), "copy"));
    EXPECT_EQ(fsops::hash_directory(destination)->content_hash, hash);
    EXPECT_TRUE(side_names("new").empty());
    auto journal = records();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].state, fsops::SwapState::committed);
    // Nothing stood at the destination beforehand, so the row must not claim an original to
    // restore.
    EXPECT_FALSE(journal[0].existed);
    EXPECT_EQ(journal[0].replacement, token(destination));
    // Built and replacement identity are both that of the final folder, because it was moved into
    // place and not copied a second time.
    EXPECT_EQ(journal[0].built_identity, token(destination));
    EXPECT_EQ(journal[0].built_hash, hash);

    // With "content" the destination becomes a folder that holds the copy one level down, whereas
    // "copy" above made the destination the copy itself.
    const auto skill_folder = root / "Skills" / "fresh";
    ASSERT_TRUE(service->create_journaled_at(skill_folder, library_copy("pdf"), "content"));
    EXPECT_EQ(fsops::hash_directory(skill_folder / "content")->content_hash, hash);
    // A creation that succeeds displaces nothing and leaves no side folder, so neither call had
    // anything to hand over.
    EXPECT_TRUE(hand_overs.empty());
}

TEST_F(JournaledPlacements, FailedCreationHandsTheSideFolderToTheDiscard) {
    const auto destination = agents / "pdf";
    // A folder with content already holds the name, so the built copy cannot move in and the
    // user's folder must keep both its identity and its files.
    fs::create_directories(destination / "mine");
    const auto before = token(destination);
    EXPECT_FALSE(service->create_journaled_at(destination, library_copy("pdf"), "copy"));
    EXPECT_EQ(token(destination), before);
    EXPECT_TRUE(fs::exists(destination / "mine"));
    ASSERT_EQ(hand_overs.size(), 1u);
    const auto side = side_names("new");
    ASSERT_EQ(side.size(), 1u);  // held back, so still in place
    EXPECT_EQ(hand_overs[0].routine, "discard_or_preserve");
    EXPECT_EQ(hand_overs[0].path, agents / side[0]);
    EXPECT_EQ(hand_overs[0].reason, "interrupted_build");
    // The hand-over carries identity and hash along with the path, so that the discard can check
    // that it still deals with the folder that was built.
    EXPECT_EQ(hand_overs[0].identity, token(agents / side[0]));
    EXPECT_EQ(hand_overs[0].hash, hash);
    EXPECT_EQ(hand_overs[0].original, destination);
    // The row says what the disk holds: a built folder beside a destination that was never taken.
    auto journal = records();
    ASSERT_EQ(journal.size(), 1u);
    // The copy was built but never moved, so the row stays at intent. Its built identity is what
    // links it to the folder left beside the destination.
    EXPECT_EQ(journal[0].state, fsops::SwapState::intent);
    EXPECT_EQ(journal[0].built_identity, token(agents / side[0]));
}

TEST_F(JournaledPlacements, CreationRaces) {
    // The built folder vanishes right after it was made durable.
    const auto count = fsyncs_before_rename(
        [&] { ASSERT_TRUE(service->create_journaled_at(agents / "dry", library_copy("pdf"), "copy")); },
        ".quenmarrow-new-");
    // The dry run gave the number of the last flush before the move, and the race runs just before
    // that flush in the second creation.
    hooks::before_call({Call::fsync, agents.native()}, count, [&] {
        for (const auto& name : side_names("new")) fs::remove_all(agents / name);
    });
    EXPECT_EQ(service::outcome(service->create_journaled_at(agents / "pdf", library_copy("pdf"), "copy")),
              "The prepared folder disappeared");
    // The built folder is already gone, so there is nothing left to discard.
    EXPECT_TRUE(hand_overs.empty());
    hooks::reset();

    // Another folder takes the built folder's name before it moves in.
    // The first rename of that name is the private creation of the folder.
    hooks::before_call({Call::renameat2, ".quenmarrow-new-"}, 2, [&] {
        for (const auto& name : side_names("new")) {
            // The built folder survives under another path while an empty one takes its name, so a
            // check by name alone would move the wrong folder into place.
            fs::rename(agents / name, dir / "moved-away");
            fs::create_directories(agents / name);
        }
    });
    EXPECT_FALSE(service->create_journaled_at(agents / "pdf", library_copy("pdf"), "copy"));
    EXPECT_FALSE(fs::exists(agents / "pdf"));
    // This entry comes from the second race, as the first one handed nothing over.
    ASSERT_EQ(hand_overs.size(), 1u);
    // The identity is that of the folder that was built, not of the one now at the path, so the
    // mismatch stays visible to whoever handles the entry.
    EXPECT_NE(hand_overs[0].identity, token(hand_overs[0].path));
}

TEST_F(JournaledPlacements, ReplacementSwapsAndDiscardsTheOldFolder) {
    const auto old = revision({{"SKILL.md", "old"}});
    const auto destination = placement("p-1", "pdf", old);
    // Taken before the swap; it is later compared with the hand-over, with the folder at the
    // backup path and with the journal row.
    const auto original = token(destination);
    ASSERT_TRUE(
        service->replace_managed_placement(root, library_copy("pdf"), destination, directory_state(old)));
    EXPECT_EQ(fsops::hash_directory(destination)->content_hash, hash);
    EXPECT_TRUE(side_names("replacement").empty());
    // Just the old folder is handed over. The built copy became the destination, so no replacement
    // folder remains.
    ASSERT_EQ(hand_overs.size(), 1u);
    EXPECT_EQ(hand_overs[0].routine, "discard_or_preserve");
    EXPECT_EQ(hand_overs[0].reason, "replaced_backup");
    EXPECT_EQ(hand_overs[0].identity, original);
    EXPECT_EQ(hand_overs[0].hash, old);
    EXPECT_EQ(hand_overs[0].original, destination);
    // The held-back entry at the backup path is the very folder that used to be the destination.
    EXPECT_EQ(token(hand_overs[0].path), original);
    auto journal = records();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].state, fsops::SwapState::committed);
    EXPECT_EQ(journal[0].original, original);
    EXPECT_EQ(journal[0].replacement, token(destination));
    EXPECT_EQ(journal[0].built_hash, hash);
}

TEST_F(JournaledPlacements, AnOldLinkOrFileIsRetained) {
    const auto destination = agents / "pdf";
    // The link points nowhere on purpose: the precondition has to describe the link itself, since
    // there is no target to read.
    fs::create_symlink("/nowhere", destination);
    auto link = plans::path_precondition(destination).value();
    ASSERT_TRUE(service->replace_managed_placement(root, library_copy("pdf"), destination, link));
    ASSERT_EQ(hand_overs.size(), 1u);
    // A link has no folder content to compare with a stored revision, so it goes to the routine
    // that keeps it and not to the one that may delete it.
    EXPECT_EQ(hand_overs[0].routine, "retain_journaled_original");
    EXPECT_EQ(hand_overs[0].reason, "replaced_backup");
    // For a link the hash field carries the fingerprint from the precondition.
    EXPECT_EQ(hand_overs[0].hash, link.fingerprint);
    EXPECT_EQ(fsops::hash_directory(destination)->content_hash, hash);
}

// Nothing held back: what the real discard and retention leave after a replacement.
TEST_F(JournaledPlacements, ReplacedCopiesThroughTheRealQuarantine) {
    // Takes away the observer that SetUp installed, so the hand-overs reach the real routines in
    // this test.
    plans::set_side_hand_over_observer({});
    const auto quarantine = root / "Staging" / "Quarantine";
    // The folder may not exist before something is kept, and iterating over a missing folder would
    // throw, so that case gives an empty list.
    auto artifacts = [&] {
        std::vector<fs::path> found;
        if (fs::exists(quarantine))
            for (const auto& entry : fs::directory_iterator(quarantine)) found.push_back(entry.path());
        return found;
    };
    auto no_side_entries = [&] {
        for (const auto& kind : {"backup", "replacement", "tomb", "new"})
            EXPECT_TRUE(side_names(kind).empty()) << kind;
    };

    // An unchanged copy of a stored revision is deleted: nothing beside it, nothing kept.
    const auto old = revision({{"SKILL.md", "old"}});
    const auto stored = placement("p-1", "pdf", old);
    ASSERT_TRUE(service->replace_managed_placement(root, library_copy("pdf"), stored, directory_state(old)));
    EXPECT_EQ(fsops::hash_directory(stored)->content_hash, hash);
    no_side_entries();
    EXPECT_TRUE(artifacts().empty());

    // Content that no stored revision holds is kept in quarantine, and the journal names it.
    const auto edited = agents / "pdf-tools";
    fs::create_directories(edited);
    testing::write_file(edited.native() + "/SKILL.md", "mine");
    // No stored revision has these bytes. The hash is taken from the folder itself so that the
    // precondition holds and the replacement goes ahead.
    const auto edited_hash = fsops::hash_directory(edited)->content_hash;
    ASSERT_TRUE(
        service->replace_managed_placement(root, library_copy("pdf"), edited, directory_state(edited_hash)));
    EXPECT_EQ(fsops::hash_directory(edited)->content_hash, hash);
    no_side_entries();
    auto kept = artifacts();
    // The first replacement kept nothing, so the single artifact must come from the edited folder.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(testing::read_file((kept[0] / "payload" / "SKILL.md").native()), "mine");
    const auto journal = records();
    // Looks through all rows because the journal also holds the earlier swap and may hold moves
    // made by the quarantine itself.
    EXPECT_TRUE(std::ranges::any_of(journal, [&](const models::SwapRecord& record) {
        return record.kept_artifact == kept[0].filename().native();
    }));

    // An old link moves into quarantine as it is.
    const auto link = agents / "PDF";
    fs::create_symlink("/nowhere", link);
    ASSERT_TRUE(service->replace_managed_placement(root, library_copy("pdf"), link,
                                                   plans::path_precondition(link).value()));
    EXPECT_EQ(fsops::hash_directory(link)->content_hash, hash);
    no_side_entries();
    kept = artifacts();
    // The edited folder from before plus the link.
    ASSERT_EQ(kept.size(), 2u);
    // The link test has to come first: the payload of the other artifact is a folder, and
    // read_symlink would throw on it.
    const bool link_kept = std::ranges::any_of(kept, [](const fs::path& artifact) {
        return fs::is_symlink(artifact / "payload") && fs::read_symlink(artifact / "payload") == "/nowhere";
    });
    EXPECT_TRUE(link_kept);
}

// Runs one destination through a chain of failures. The steps build on each other: each one has to
// leave the old content at the destination again and clear the side folders that the observer held
// back, or the counts of the next step would be off.
TEST_F(JournaledPlacements, ReplacementFailures) {
    const auto old = revision({{"SKILL.md", "old"}});
    const auto destination = placement("p-1", "pdf", old);
    auto replace = [&] {
        return service::outcome(
            service->replace_managed_placement(root, library_copy("pdf"), destination, directory_state(old)));
    };
    // An absent precondition belongs to a creation, so it is refused before a hook or a disk state
    // comes into play.
    EXPECT_EQ(service::outcome(service->replace_managed_placement(root, library_copy("pdf"), destination,
                                                                  {"absent", std::nullopt})),
              "replace_managed_placement requires a present destination precondition");

    // The race runs just before the nth call whose detail contains match. A match on "-> " and the
    // destination picks a rename into the destination, while one on the backup marker picks the
    // move aside.
    struct Case {
        const char* label;
        Call call;
        std::string match;
        int nth;
        std::function<void()> race;
        std::string message;
    } cases[] = {
        {"copy edited before it moves aside", Call::renameat2, ".quenmarrow-backup-", 1,
         [&] { testing::write_file(destination.native() + "/SKILL.md", "edited"); },
         "A copy of this skill was changed on this computer while it was being updated. It was left as it is and "
         "waits "
         "in Review."},
        {"something new at the destination", Call::renameat2, "-> " + destination.native(), 1,
         [&] { fs::create_directories(destination); },
         "Placement destination changed after the plan was prepared"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        hand_overs.clear();
        hooks::before_call({c.call, c.match}, c.nth, c.race);
        EXPECT_EQ(replace(), c.message);
        hooks::reset();
        // Whichever way the swap failed, the unused built copy is the one entry handed over, with
        // the hash of the library copy.
        ASSERT_EQ(hand_overs.size(), 1u);
        EXPECT_EQ(hand_overs[0].reason, "interrupted_build");
        EXPECT_EQ(hand_overs[0].hash, hash);
        EXPECT_TRUE(fs::exists(destination));
        auto last = records().back();
        // put_back means that the old copy returned to the destination; moved_aside means that it
        // still waits at its backup path because something else took the name.
        EXPECT_TRUE(last.state == fsops::SwapState::put_back || last.state == fsops::SwapState::moved_aside)
            << json::write_text(last);
        // Each case puts the old folder back as it was for the next.
        // Only a new entry at the destination leaves the old copy at its backup path.
        EXPECT_EQ(side_names("backup").size(), c.nth == 1 && c.match.starts_with("->") ? 1u : 0u);
        // The observer kept these from being discarded, so the test removes them itself before the
        // next case counts side folders.
        for (const auto& kind : {"replacement", "backup"})
            for (const auto& name : side_names(kind)) fs::remove_all(agents / name);
        fs::remove_all(destination);
        fs::copy(revision_content(root, old), destination, fs::copy_options::recursive);
    }

    // The moved-aside copy cannot be read back: the read's error, not an edit, and the copy goes back.
    hand_overs.clear();
    // (A read of its bytes: the watcher, too, opens new entries.)
    hooks::fail_call({Call::read, ".quenmarrow-backup-"}, 1, EIO);
    const auto unread = replace();
    hooks::reset();
    // EIO is error 5 on Linux. Its own text has to come through, because reporting an edit here
    // would blame the user for a disk failure.
    EXPECT_NE(unread.find("Input/output error (os error 5)"), std::string::npos) << unread;
    ASSERT_EQ(hand_overs.size(), 1u);
    EXPECT_EQ(hand_overs[0].reason, "interrupted_build");
    // The move aside had already happened when the read failed, so the old copy had to be moved
    // back, not merely left alone.
    EXPECT_EQ(records().back().state, fsops::SwapState::put_back);
    EXPECT_EQ(fsops::hash_directory(destination)->content_hash, old);
    EXPECT_TRUE(side_names("backup").empty());
    for (const auto& name : side_names("replacement")) fs::remove_all(agents / name);

    // The copy is swapped for another folder as it moves aside: the move is reported, nothing is deleted.
    hand_overs.clear();
    hooks::before_call({Call::renameat2, ".quenmarrow-backup-"}, 1, [&] {
        // The new folder has the same content as the one it replaces, so the hash cannot tell them
        // apart and the identity has to.
        fs::rename(destination, dir / "theirs");
        fs::copy(revision_content(root, old), destination, fs::copy_options::recursive);
    });
    EXPECT_EQ(replace(), "Placement destination changed after the plan was prepared");
    hooks::reset();
    ASSERT_EQ(hand_overs.size(), 1u);
    EXPECT_EQ(hand_overs[0].reason, "interrupted_build");
    // The row never advances to moved_aside, since the folder that moved was not the one the row
    // names as its original.
    EXPECT_EQ(records().back().state, fsops::SwapState::intent);
    EXPECT_TRUE(fs::exists(dir / "theirs/SKILL.md"));
    for (const auto& name : side_names("backup")) fs::remove_all(agents / name);

    // The built copy vanishes after it was made durable.
    fs::remove_all(destination);
    fs::copy(revision_content(root, old), destination, fs::copy_options::recursive);
    // The dry run uses a second placement so that the destination under test stays untouched.
    // Counting up to the backup rename gives the last flush before the old copy moves aside.
    const auto count = fsyncs_before_rename(
        [&] {
            const auto dry = placement("p-dry", "pdf", old, "pdf-tools");
            ASSERT_TRUE(
                service->replace_managed_placement(root, library_copy("pdf"), dry, directory_state(old)));
        },
        ".quenmarrow-backup-");
    hooks::before_call({Call::fsync, agents.native()}, count, [&] {
        for (const auto& name : side_names("replacement")) fs::remove_all(agents / name);
    });
    EXPECT_EQ(replace(), "The prepared copy disappeared");
    hooks::reset();
    // The loss is noticed while the old copy can still be kept, so the destination has its former
    // content.
    EXPECT_EQ(fsops::hash_directory(destination)->content_hash, old);
}

// A caller hands over the library copy's hash instead of having it read again;
// when the copy holds other bytes by the time it is copied (edited after it was
// hashed, or edited as it is read), the replacement is refused before anything
// moves, the copy is discarded as what it holds, and the old folder stays.
TEST_F(JournaledPlacements, AReplacementThatDoesNotHoldTheGivenHashIsRefused) {
    const auto old = revision({{"SKILL.md", "old"}});
    const auto destination = placement("p-1", "pdf", old);
    const auto original = token(destination);
    // A case sets one of the two functions. An empty std::function tests as false, so the loop
    // skips the one that is not set.
    struct Case {
        const char* label;
        std::function<void()> edit;  // before the copy
        std::function<void()> race;  // as the source's first file is opened
    } cases[] = {
        {"edited after it was hashed",
         [&] { testing::write_file(library_copy("pdf").native() + "/SKILL.md", "edited"); }, {}},
        {"edited as it is read", {},
         [&] { testing::write_file(library_copy("pdf").native() + "/notes/a.txt", "raced"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        hand_overs.clear();
        if (c.edit) c.edit();
        // The race fires just before notes/a.txt is opened in the library copy, so the build reads
        // bytes that the given hash does not cover.
        if (c.race) hooks::before_call({Call::openat, library_copy("pdf").native() + "/notes/a.txt"}, 1, c.race);
        EXPECT_EQ(service::outcome(service::replace_managed_copy(*service, root, library_copy("pdf"), destination,
                                                                 directory_state(old), hash)),
                  "The library copy changed while its copies were being updated");
        hooks::reset();
        EXPECT_EQ(token(destination), original);
        EXPECT_EQ(fsops::hash_directory(destination)->content_hash, old);
        ASSERT_EQ(hand_overs.size(), 1u);
        EXPECT_EQ(hand_overs[0].reason, "interrupted_build");
        // The given hash would be wrong for these bytes. The discard compares content with a hash,
        // so it has to get the hash of what was really copied.
        EXPECT_EQ(hand_overs[0].hash, fsops::hash_directory(hand_overs[0].path)->content_hash)
            << "discarded as the bytes it holds";
        // The refusal comes before the move aside, so the row stays at intent and the destination
        // keeps its identity.
        EXPECT_EQ(records().back().state, fsops::SwapState::intent);
        for (const auto& name : side_names("replacement")) fs::remove_all(agents / name);
        // Both cases spoil the library copy, so it is rebuilt from the stored revision before the
        // next one.
        fs::remove_all(library_copy("pdf"));
        fs::copy(revision_content(root, hash), library_copy("pdf"), fs::copy_options::recursive);
    }
}

TEST_F(JournaledPlacements, SparingACopyKeepsItsFirstCopiedRevision) {
    const auto old = revision({{"SKILL.md", "---\nname: old\n---\n"}});
    const auto destination = placement("p-1", "pdf", old);
    // The file loses its front matter here, so the installed name expected below has to come from
    // the old revision and not from this copy.
    testing::write_file(destination.native() + "/SKILL.md", "edited");
    auto database = db();
    auto placed = database::list_placements(database, "pdf").value().at(0);
    const std::string observed = fsops::hash_directory(destination)->content_hash;
    // The first call names old as the revision the copy came from. The second names hash and
    // reports no observed content, as if the copy could not be read.
    ASSERT_TRUE(
        service->skip_locally_changed_copy(database, placed, library_copy("pdf"), hash, observed, old));
    ASSERT_TRUE(
        service->skip_locally_changed_copy(database, placed, library_copy("pdf"), hash, std::nullopt, hash));
    auto reviews = database.list_reviews().value();
    // Both calls concern the same placement, so they have to end up in one review item.
    ASSERT_EQ(reviews.size(), 1u);
    const auto& details = reviews[0].details;
    // The first value survives although the second call passed another one; otherwise the user's
    // edit would later be compared with a revision it never came from.
    EXPECT_EQ(details["copiedRevisionHash"], old);
    EXPECT_EQ(details["declaredName"], (json::Value{{"candidate", "pdf"}, {"installed", "old"}}));
    EXPECT_TRUE(details["diff"].is_null());
    // Unlike the copied revision, the local hash follows the latest call, which had none to give,
    // and the diff is null along with it.
    EXPECT_TRUE(details["localHash"].is_null());
    EXPECT_EQ(details["placementId"], "p-1");
    placed = database::list_placements(database, "pdf").value().at(0);
    EXPECT_EQ(placed.status, models::PlacementStatus::Drifted);
    EXPECT_EQ(placed.observed_hash, std::nullopt);
    // Sparing changes rows and reviews but leaves the bytes of the copy alone.
    EXPECT_EQ(testing::read_file(destination.native() + "/SKILL.md"), "edited");
}

}  // namespace
}  // namespace quenmarrow::reviews
