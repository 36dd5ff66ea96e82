// The apply's shared state on the service and the error of a refused
// library-copy swap.
#include <gtest/gtest.h>

#include "common/sha256.h"
#include "plans/path_precondition.h"
#include "plans/transaction_fixture.h"
#include "service/quenmarrow_service.h"
#include "service/service_fixture.h"

namespace quenmarrow::service {
namespace {

// Setting the paths replaces the earlier list instead of adding to it, so "/a" and "/b" are gone.
// Taking empties the list, and a second take finds nothing.
TEST_F(ServiceFixture, UntouchedPathsAreTakenOnce) {
    EXPECT_TRUE(service->take_untouched_by_apply().empty());
    service->set_untouched_by_apply({"/a", "/b"});
    service->set_untouched_by_apply({"/c"});
    EXPECT_EQ(service->take_untouched_by_apply(), (std::vector<std::filesystem::path>{"/c"}));
    EXPECT_TRUE(service->take_untouched_by_apply().empty());

    EXPECT_FALSE(service->started_record_token());
    service->set_started_record_token("1:2");
    EXPECT_EQ(service->started_record_token(), "1:2");
    // The record token is cleared by setting it to nullopt.
    service->set_started_record_token(std::nullopt);
    EXPECT_FALSE(service->started_record_token());
}

class SwapJournalOfTheApply : public plans::TransactionFixture {
protected:
    // `config` has to stay above `service`: members are initialised in order, and the service's
    // settings path is built from this directory.
    testing::TempDir config;
    std::shared_ptr<QuenmarrowService> service = QuenmarrowService::create(
        config / "settings.json",
        std::make_shared<FolderAccessManager>(
            false, std::make_shared<platform::bookmarks::RecordBookmarkProvider>()));
};

TEST_F(SwapJournalOfTheApply, EachSwapOfTheActiveTransactionGetsItsOwnRecord) {
    fsops::SwapIntent intent;
    intent.destination = root / "Skills/one/content";
    // With no active transaction a journal still accepts the intent but writes no record, so swaps
    // outside an apply need no special case.
    auto outside = service->swap_journal();
    EXPECT_TRUE(outside.intent(intent));
    EXPECT_FALSE(outside.record_file());

    service->set_active_transaction_path(folder);
    EXPECT_EQ(service->active_transaction_path(), folder);
    // Both journals are taken before either records its intent, and the intent is the same. The
    // record names must still differ, or the second would overwrite the first and one file would
    // be counted below.
    auto first = service->swap_journal();
    auto second = service->swap_journal();
    ASSERT_TRUE(first.intent(intent));
    ASSERT_TRUE(second.intent(intent));
    EXPECT_EQ(first.record_file()->parent_path(), folder / "swaps");
    EXPECT_NE(first.record_file(), second.record_file());
    EXPECT_EQ(plans::recorded_swap_files(folder).size(), 2u);

    // Journals taken after this are back to keeping no record.
    service->clear_active_transaction_path();
    EXPECT_FALSE(service->active_transaction_path());
    EXPECT_FALSE(service->swap_journal().record_file());
}

// The error's own message is kept in two cases: the failure does not claim an unchanged
// destination, or it does and the copy still matches its precondition. Otherwise the fixed
// library-copy message replaces it. The put-back message is replaced even though the copy matches,
// and so is any message without a precondition to compare with. The last row's precondition says
// "file" where the copy is a directory, so it cannot match.
TEST(LibrarySwapRefused, OwnMessageOnlyWhileTheCopyIsAsItWas) {
    testing::TempDir dir;
    const std::filesystem::path copy = dir / "content";
    testing::make_dirs(copy);
    testing::write_file(copy / "SKILL.md", "# one\n");
    // Taken before any row edits the copy, since it is the state the rows compare with.
    const auto before = plans::path_precondition(copy).value();
    const std::string own = "Permission denied (os error 13)";
    const struct {
        std::string name;
        std::string message;
        bool unchanged;
        std::optional<models::PathPrecondition> before;
        bool edit_copy;
        std::string expected;
    } cases[] = {
        {"destination possibly changed", own, false, before, true, own},
        {"put back", std::string(fsops::kPutBackMessage), true, before, false,
         std::string(kLibraryCopyChanged)},
        {"no precondition", own, true, std::nullopt, false, std::string(kLibraryCopyChanged)},
        {"copy unchanged", own, true, before, false, own},
        {"copy changed", own, true, before, true, std::string(kLibraryCopyChanged)},
        {"copy unreadable", own, true, models::PathPrecondition{"file", std::nullopt}, false,
         std::string(kLibraryCopyChanged)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written afresh for each row, because an edit made by the row before would otherwise
        // still be there.
        testing::write_file(copy / "SKILL.md", c.edit_copy ? "# edited\n" : "# one\n");
        fsops::ReplaceFailure failure{CoreError(c.message), c.unchanged};
        EXPECT_EQ(QuenmarrowService::library_swap_refused(copy, c.before, failure).message(), c.expected);
    }
    // The file is back to its first text, so the added link alone makes the copy differ from
    // `before`.
    testing::write_file(copy / "SKILL.md", "# one\n");
    ::symlink("/etc", (copy / "link").c_str());
    fsops::ReplaceFailure failure{CoreError(own), true};
    EXPECT_EQ(QuenmarrowService::library_swap_refused(copy, before, failure).message(), kLibraryCopyChanged);
}

}  // namespace
}  // namespace quenmarrow::service
