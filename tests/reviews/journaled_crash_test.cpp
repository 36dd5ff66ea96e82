// A child ends at each named point and before each rename and flush of a
// journaled creation and replacement; the parent then finds the old content,
// the new content with the row's replacement identity, or an empty
// destination whose original lies at the recorded backup path.
#include <gtest/gtest.h>

#include <set>

#include "fsops/held_dir.h"
#include "fsops/identities.h"
#include "fsops/library_layout.h"
#include "fsops/library_roots.h"
#include "models/swap_record.h"
#include "plans/transaction_folder.h"
#include "platform/sys/hooks.h"
#include "review_fixture.h"
#include "support/crash_harness.h"

namespace quenmarrow::reviews {
namespace {

namespace hooks = platform::sys::hooks;
using platform::sys::Call;

// A child that runs its operation to the end exits with 0 or 1, so 77 can only mean that an armed
// cut was reached.
constexpr int kEnded = 77;

// Fixture for the two crash tests. SetUp prepares a real transaction folder in the parent,
// crash_each forks one child per cut, and the inspect callback then reads the disk and the rows
// that the dead child left behind. The children share one plan and one agent folder, so each run
// needs its own destination and an emptied record table.
class JournaledCrashes : public ReviewFixture {
protected:
    std::string plan = "plan-1";
    fs::path transaction;
    // Content of the library copy that both operations build from. It has a file in a subfolder,
    // so a copy that misses nested content cannot match the hash.
    std::string new_hash;
    // Content of the copy that Replacement starts from; Creation does not use it.
    std::string old_hash;

    void SetUp() override {
        ReviewFixture::SetUp();
        // No watcher thread may hold a lock (SQLite's among them) when a child is forked.
        ASSERT_TRUE(service->clear_runtime_folder_access());
        ASSERT_TRUE(service->join_retired_watcher_workers());
        fsops::register_library_root(root);
        transaction = plans::transaction_directory(root, plan);
        auto transactions = fsops::open_library_folder(root, {"Staging", "Transactions"}, std::nullopt);
        ASSERT_TRUE(transactions);
        // The plan's folder is made through the held parent folder, and the handle that comes back
        // supplies the identity stored as the anchor just below.
        auto held = fsops::HeldDir::create_at(transactions->get(), plan, transaction);
        ASSERT_TRUE(held);
        ASSERT_TRUE(db().put_transaction_anchors(
            {.plan_id = plan, .root_identity = fsops::path_identity_token_of(held->identity())}));
        // Set after the folder and its anchor exist, so the service is never pointed at a
        // transaction folder that has no recorded identity.
        service->set_active_transaction_path(transaction);
        new_hash = revision({{"SKILL.md", "new"}, {"a/b.txt", "b"}});
        old_hash = revision({{"SKILL.md", "old"}});
        skill("pdf", new_hash);
    }

    // The last record of the plan for `destination` (the quarantine journals its own
    // moves too), with every record checked against its file where the file exists.
    std::optional<models::SwapRecord> last_record(const fs::path& destination) {
        // The rows must come oldest first, because the walk at the end goes backwards to find the
        // newest one.
        auto rows = db().swap_records(plan).value();
        if (rows.empty()) return std::nullopt;
        for (const auto& row : rows) {
            const auto file = transaction / "swaps" / (row.record_id + ".json");
            // A child can end after the row was written and before its file was, so a missing file
            // is no failure.
            if (!fs::exists(file)) continue;
            auto in_file = json::read_text<models::SwapRecord>(testing::read_file(file.native()));
            auto in_row = json::read_text<models::SwapRecord>(row.record_json);
            EXPECT_TRUE(in_file && in_row) << file;
            // The row is written first: a file may lag one write behind, never name another swap.
            if (in_file && in_row) {
                EXPECT_EQ(in_file->destination, in_row->destination) << file;
                EXPECT_EQ(in_file->backup, in_row->backup) << file;
                EXPECT_EQ(in_file->original, in_row->original) << file;
                EXPECT_EQ(in_file->built, in_row->built) << file;
            }
        }
        // The newest row may belong to a move of the quarantine, so rows for other destinations
        // are passed over instead of taking the last row blindly.
        for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
            auto record = json::read_text<models::SwapRecord>(row->record_json).value();
            if (record.destination == destination.native()) return record;
        }
        return std::nullopt;
    }

    // A missing or unreadable tree gives nullopt, which compares unequal to any expected hash, so
    // the caller's check fails without an exception.
    std::optional<std::string> hash_at(const fs::path& path) {
        auto tree = fsops::hash_directory(path);
        return tree ? std::optional(tree->content_hash) : std::nullopt;
    }

    // Runs `operation` in a child under each cut until a child finishes.
    void crash_each(const std::function<fs::path(int)>& prepare,
                    const std::function<Result<void>(const fs::path&)>& operation,
                    const std::function<void(const fs::path&, const std::string&)>& inspect,
                    const std::vector<std::string>& points) {
        // The label carries meaning: "rename 3" and "flush 3" contain a space, the named points do
        // not, and the loop below tells the two sorts apart by that space.
        std::vector<std::pair<std::string, std::function<void()>>> cuts;
        for (const auto& point : points)
            cuts.emplace_back(point, [point] { hooks::exit_at_point(point, kEnded); });
        // Forty is a ceiling for each kind of call. The loop stops trying a kind as soon as one of
        // its numbers is not reached.
        for (auto call : {Call::renameat2, Call::fsync})
            for (int nth = 1; nth <= 40; ++nth)
                cuts.emplace_back((call == Call::fsync ? "flush " : "rename ") + std::to_string(nth),
                                  [call, nth] {
                                      // The child ends before the nth call takes effect, so rename
                                      // 2 leaves the first rename done and the second one not
                                      // done.
                                      hooks::exit_before_call({call, ""}, nth, kEnded);
                                  });
        int run = 0;
        std::set<std::string> finished;  // call kinds whose nth call was past the last one
        for (const auto& [label, arm] : cuts) {
            SCOPED_TRACE(label);
            // "rename 12" gives "rename". A named point has no space, so find returns npos and the
            // whole label becomes its own kind.
            const auto kind = label.substr(0, label.find(' '));
            if (finished.contains(kind)) continue;
            // Without this, last_record could return a row that an earlier child left for the same
            // plan.
            sql("DELETE FROM transaction_swap_records;");
            const auto destination = prepare(++run);
            // The cut is armed inside the child, so the parent's own calls during inspection are
            // not counted or ended by it.
            auto end = testing::run_in_child([&] {
                arm();
                auto done = operation(destination);
                return done ? 0 : 1;
            });
            ASSERT_FALSE(end.killed) << end.describe();
            // If rename 12 is not reached, rename 13 cannot be either, so the kind is closed. A
            // named point goes on to the inspection whatever its exit code.
            if (end.code != kEnded && label.find(' ') != std::string::npos) {
                finished.insert(kind);
                continue;
            }
            inspect(destination, label);
            // Earlier runs are not cleaned up, so this looks at all leftovers so far: a numbered
            // destination or a name that carries the program's marker.
            for (const auto& entry : fs::directory_iterator(agents)) {
                const auto name = entry.path().filename().native();
                EXPECT_TRUE(name.starts_with("pdf-") || name.find(".quenmarrow-") != std::string::npos)
                    << name;
            }
        }
    }
};

// The destination starts out absent, so after a cut it must be either still absent or complete; a
// partly copied folder would fail the hash check.
TEST_F(JournaledCrashes, Creation) {
    crash_each([&](int run) { return agents / ("pdf-" + std::to_string(run)); },
               [&](const fs::path& destination) -> Result<void> {
                   QM_TRY(service->create_journaled_at(destination, library_copy("pdf"), "copy"));
                   return {};
               },
               [&](const fs::path& destination, const std::string&) {
                   // Read before the early return, so that rows and files are compared even when
                   // the destination never appeared.
                   auto record = last_record(destination);
                   if (!fs::exists(destination)) return;
                   EXPECT_EQ(hash_at(destination), new_hash);
                   ASSERT_TRUE(record);
                   // This must hold at the cut right after the rename too, so the folder's
                   // identity has to be in the row before the folder moves into place.
                   EXPECT_EQ(record->replacement, token(destination));
               },
               {"journaled_create.intent", "journaled_create.built", "journaled_create.built_identity",
                "journaled_create.built_hash", "journaled_create.renamed", "journaled_create.committed",
                "swap_record.row_written", "swap_journal.file_written"});
}

TEST_F(JournaledCrashes, Replacement) {
    // Identities are taken in the parent before the fork, since a child that has ended can report
    // nothing back.
    std::map<fs::path, std::string> originals;
    crash_each(
        [&](int run) {
            const auto destination = agents / ("pdf-" + std::to_string(run));
            fs::copy(revision_content(root, old_hash), destination, fs::copy_options::recursive);
            originals[destination] = token(destination);
            return destination;
        },
        [&](const fs::path& destination) {
            return service->replace_managed_placement(root, library_copy("pdf"), destination,
                                                      {"directory", old_hash});
        },
        [&](const fs::path& destination, const std::string&) {
            auto record = last_record(destination);
            if (fs::exists(destination)) {
                const auto hash = hash_at(destination);
                // The old content is still in place. No record is asked for, because the cut may
                // have come before the first row was written.
                if (hash == old_hash) return;
                EXPECT_EQ(hash, new_hash);
                ASSERT_TRUE(record);
                EXPECT_EQ(record->replacement, token(destination));
                return;
            }
            ASSERT_TRUE(record);
            // The destination is empty between the two renames. The row still says intent if the
            // child ended before the move was written down, and moved_aside after that.
            EXPECT_TRUE(record->state == fsops::SwapState::intent ||
                        record->state == fsops::SwapState::moved_aside);
            EXPECT_EQ(record->original, originals[destination]);
            ASSERT_TRUE(record->backup);
            // A rename keeps a folder's identity, so an equal token shows that the original itself
            // lies at the backup path and not a copy of it.
            EXPECT_EQ(token(*record->backup), originals[destination]);
            EXPECT_EQ(hash_at(*record->backup), old_hash);
        },
        {"managed_replace.intent", "managed_replace.built", "managed_replace.built_identity",
         "managed_replace.moved_aside", "managed_replace.moved_aside_written", "managed_replace.renamed",
         "managed_replace.committed", "swap_record.row_written", "swap_journal.file_written"});
}

}  // namespace
}  // namespace quenmarrow::reviews
