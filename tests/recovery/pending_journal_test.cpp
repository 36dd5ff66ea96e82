// The pending journal: set-aside entries that are still the system's own are
// discarded or kept, an entry that was replaced gets a "changed:" review and
// its record goes, and a record leaves only once it owes nothing.
#include <gtest/gtest.h>

#include "common/uuid.h"
#include "plans/swap_journal.h"
#include "platform/sys/hooks.h"
#include "recovery/containment_reviews.h"
#include "recovery_fixture.h"

namespace quenmarrow::recovery {
namespace {

namespace hooks = platform::sys::hooks;
using platform::sys::Call;

class Pending : public RecoveryFixture {
protected:
    std::string hash;
    fs::path destination;

    void SetUp() override {
        RecoveryFixture::SetUp();
        hash = revision({{"SKILL.md", "---\nname: pdf\n---\nbody\n"}});
        destination = agents / "pdf";
    }

    fs::path side(const std::string& kind = "backup") {
        return agents / (".pdf.quenmarrow-" + kind + "-" + common::new_uuid_v4());
    }

    // A folder at `path` holding the stored revision's files.
    void revision_copy_at(const fs::path& path) {
        fs::copy(reviews::revision_content(root, hash), path, fs::copy_options::recursive);
    }

    models::SwapRecord set_aside_record(const fs::path& set_aside, std::optional<std::string> identity) {
        models::SwapRecord record;
        record.destination = destination.native();
        record.set_aside = set_aside.native();
        record.set_aside_identity = std::move(identity);
        record.set_aside_hash = hash;
        record.state = fsops::SwapState::committed;
        return record;
    }

    void add(const models::SwapRecord& record) {
        auto added = plans::add_pending_record(root, record);
        ASSERT_TRUE(added) << added.error().message();
    }

    std::vector<models::SwapRecord> records() {
        std::vector<models::SwapRecord> out;
        for (auto& [file, record] : plans::recorded_swap_files(pending_preservations(root)))
            out.push_back(record);
        return out;
    }
};

TEST_F(Pending, SetAsideEntriesAreSettled) {
    // Still the one that was set aside, and exactly the system's own work: removed without a review.
    const auto ours = side();
    revision_copy_at(ours);
    add(set_aside_record(ours, token(ours)));
    // Replaced by another folder: reported, and that folder is not touched.
    const auto replaced = side();
    const auto earlier = agents / "earlier";
    fs::create_directory(earlier);
    const auto recorded = token(earlier);
    revision_copy_at(replaced);
    testing::write_file(replaced / "theirs.txt", "theirs");
    add(set_aside_record(replaced, recorded));
    // Never given an identity: reported the same way.
    const auto unpinned = side();
    fs::create_directory(unpinned);
    add(set_aside_record(unpinned, std::nullopt));
    // Gone already: the record owes nothing and leaves.
    add(set_aside_record(side(), "1:1"));

    EXPECT_EQ(recover(), "ok");
    EXPECT_FALSE(fs::exists(ours));
    EXPECT_EQ(testing::read_file(replaced / "theirs.txt"), "theirs");
    EXPECT_TRUE(fs::exists(unpinned));
    std::vector<std::string> changed{"rollback_conflict|changed:" + replaced.native(),
                                     "rollback_conflict|changed:" + unpinned.native()};
    std::sort(changed.begin(), changed.end());
    EXPECT_EQ(open_reviews(), changed);
    EXPECT_TRUE(records().empty()) << records().size();
}

TEST_F(Pending, RecordNamingAnEntryThatIsNoSideNameIsRefused) {
    const auto foreign = agents / "someone-elses";
    fs::create_directory(foreign);
    add(set_aside_record(foreign, token(foreign)));

    EXPECT_EQ(recover(), "ok");
    EXPECT_TRUE(fs::exists(foreign));
    const auto reviews = open_reviews();
    ASSERT_EQ(reviews.size(), 1u);
    EXPECT_TRUE(reviews[0].starts_with("rollback_conflict|refused:" +
                                       (pending_preservations(root) / "swaps/").native()))
        << reviews[0];
    auto left = records();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].set_aside, foreign.native());
}

TEST_F(Pending, SecondRecordOfOnePathIsTheOneRemoved) {
    const auto shared = side();
    revision_copy_at(shared);
    auto first = set_aside_record(shared, token(shared));
    first.kept_artifact = "artifact-1";
    first.review_owed = true;
    add(first);
    add(set_aside_record(shared, "1:1"));

    // The first record's look fails, so only the second one finds the other entry there.
    hooks::ScopedHooks scoped;
    hooks::fail_call({Call::fstatat, shared.native()}, 1, EIO);
    EXPECT_EQ(recover(), "ok");
    EXPECT_EQ(open_reviews(), std::vector<std::string>{"rollback_conflict|changed:" + shared.native()});
    auto left = records();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].kept_artifact, "artifact-1");
    EXPECT_TRUE(fs::exists(shared));
}

TEST_F(Pending, PendingThatIsNoFolderIsReportedOnce) {
    fs::create_directories(root / "Staging");
    testing::write_file(pending_preservations(root), "not a folder");
    EXPECT_EQ(recover(), "ok");
    sql("UPDATE review_items SET status = 'resolved';");
    EXPECT_EQ(recover(), "ok");
    EXPECT_EQ(query("SELECT json_extract(details_json, '$.key') FROM review_items WHERE "
                    "json_extract(details_json, '$.key') LIKE 'leftover:%'"),
              std::vector<std::string>{"leftover:" + pending_preservations(root).native()});
    EXPECT_EQ(testing::read_file(pending_preservations(root)), "not a folder");
}

TEST_F(Pending, RecordOwingAKeptReviewStaysUntilTheReviewOpens) {
    // Its entry is already in quarantine and gone from where it was set aside.
    fs::create_directories(root / "Staging/Quarantine/artifact-1/payload");
    auto record = set_aside_record(side(), "1:1");
    record.kept_artifact = "artifact-1";
    record.review_owed = true;
    add(record);
    sql("CREATE TRIGGER no_kept BEFORE INSERT ON review_items WHEN json_extract(NEW.details_json, '$.key') "
        "LIKE 'kept:%' BEGIN SELECT RAISE(ABORT, 'no room'); END;");

    EXPECT_EQ(recover(), "ok");
    EXPECT_EQ(open_reviews(), std::vector<std::string>{});
    auto left = records();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].review_owed);

    sql("DROP TRIGGER no_kept;");
    EXPECT_EQ(recover(), "ok");
    EXPECT_EQ(open_reviews(), std::vector<std::string>{"rollback_conflict|kept:artifact-1"});
    EXPECT_TRUE(records().empty()) << records().size();
}

TEST_F(Pending, EntryReplacedWhileItIsDiscardedGetsItsChangedReview) {
    const auto ours = side();
    revision_copy_at(ours);
    add(set_aside_record(ours, token(ours)));
    // Between the step's own look at the entry and the discard's, another folder takes its place.
    const auto moved = agents / "moved-away";
    hooks::ScopedHooks scoped;
    hooks::before_call({Call::fstatat, ours.native()}, 3, [&] {
        fs::rename(ours, moved);
        fs::create_directory(ours);
        testing::write_file(ours / "theirs.txt", "theirs");
    });
    EXPECT_EQ(recover(), "ok");
    EXPECT_EQ(open_reviews(), std::vector<std::string>{"rollback_conflict|changed:" + ours.native()});
    EXPECT_TRUE(records().empty()) << records().size();
    EXPECT_EQ(testing::read_file(ours / "theirs.txt"), "theirs");
    EXPECT_TRUE(fs::exists(moved / "SKILL.md"));
}

}  // namespace
}  // namespace quenmarrow::recovery
