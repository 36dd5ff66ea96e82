// A child confirms a placement into an absent destination, over the skill's
// managed copy and into a project whose agent folder does not exist yet, and
// ends at each named point, or has one rename, flush or folder creation fail.
// The parent finds every destination old, new, or mid-swap as its journal row
// says, the anchors row ahead of "started.json" by at most one write, no entry
// that is not the system's touched, and, after a failure, a complete rollback,
// a completed plan, or a folder kept for recovery.
#include <gtest/gtest.h>

#include <set>

#include "database/placements.h"
#include "json/json.h"
#include "models/swap_record.h"
#include "plan_fixture.h"
#include "plans/apply_points.h"
#include "plans/transaction_folder.h"
#include "platform/sys/hooks.h"
#include "support/crash_harness.h"

namespace quenmarrow::plans {
namespace {

namespace hooks = platform::sys::hooks;
using platform::sys::Call;

constexpr int kEnded = 77;

void copy_children(const fs::path& from, const fs::path& to) {
    for (const auto& entry : fs::directory_iterator(to)) fs::remove_all(entry.path());
    for (const auto& entry : fs::directory_iterator(from))
        fs::copy(entry.path(), to / entry.path().filename(),
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

class ConfirmCrashes : public PlanFixture {
protected:
    std::string plan_id;
    fs::path saved;
    std::vector<fs::path> kept_folders;
    std::map<std::string, std::string> before_claude, before_codex, before_project, before_library;
    std::string result_file;

    void SetUp() override {
        PlanFixture::SetUp();
        stop_watchers();
        placement("p-codex", "pdf-tools", hash);
        sql("UPDATE placements SET agent_id = 'codex', path = '" + codex_copy().native() + "';");
        fs::rename(claude_copy(), codex_copy());
        testing::write_file(agents / "notes.txt", "the user's");
        testing::write_file(project / "README", "the user's");
        auto plan =
            service->prepare_placement("pdf-tools", {agent("claude"), agent("codex"), in_project("claude")});
        ASSERT_TRUE(plan) << plan.error().message();
        plan_id = plan->id;
        kept_folders = {root, agents, codex, project};
        saved = dir / "saved";
        for (std::size_t i = 0; i < kept_folders.size(); ++i) {
            fs::create_directories(saved / std::to_string(i));
            copy_children(kept_folders[i], saved / std::to_string(i));
        }
        before_claude = tree_of(agents);
        before_codex = tree_of(codex);
        before_project = tree_of(project);
        before_library = library_tree();
        result_file = dir / "result.txt";
    }

    void restore() {
        for (std::size_t i = 0; i < kept_folders.size(); ++i)
            copy_children(saved / std::to_string(i), kept_folders[i]);
        fs::remove(result_file);
    }

    std::map<std::string, std::string> library_tree() {
        auto tree = tree_of(root);
        std::erase_if(tree, [](const auto& entry) {
            return entry.first.starts_with("Library Data") || entry.first.starts_with("Staging");
        });
        return tree;
    }

    // Runs one confirmation in a child with `arm` installed; the child's answer, or none when it ended.
    std::optional<std::string> confirm_in_child(const std::function<void()>& arm) {
        auto end = testing::run_in_child([&] {
            arm();
            auto confirmed = service->confirm_plan(plan_id);
            hooks::reset();
            testing::append_durably(result_file, confirmed ? "ok" : confirmed.error().message());
            return 0;
        });
        if (end.killed || end.code == kEnded) return std::nullopt;
        EXPECT_EQ(end.code, 0) << end.describe();
        auto lines = testing::read_lines(result_file);
        return lines.empty() ? std::string("no answer") : lines.front();
    }

    // Old, new, or mid-swap with the old copy at the recorded backup path.
    void expect_destination_settled(const fs::path& destination,
                                    const std::map<std::string, std::string>& old_tree,
                                    const std::string& label) {
        const auto now = tree_of(destination);
        if (now == old_tree || now == tree_of(library_copy("pdf-tools"))) return;
        bool mid_swap = false;
        const auto row_list = db().swap_records(plan_id).value();
        for (const auto& row : row_list) {
            auto record = json::read_text<models::SwapRecord>(row.record_json).value();
            if (record.destination != destination.native()) continue;
            if (now.empty() && record.backup && tree_of(*record.backup) == old_tree) mid_swap = true;
            if (now.empty() && old_tree.empty()) mid_swap = true;
        }
        EXPECT_TRUE(mid_swap) << label << ": " << destination << " is neither old, new nor mid-swap";
    }

    void expect_settled(const std::string& label) {
        expect_destination_settled(claude_copy(), {}, label);
        expect_destination_settled(codex_copy(), tree_of(saved / "2" / "pdf-tools"), label);
        expect_destination_settled(project_copy(), {}, label);
        EXPECT_EQ(testing::read_file(agents / "notes.txt"), "the user's") << label;
        EXPECT_EQ(testing::read_file(project / "README"), "the user's") << label;
        EXPECT_EQ(library_tree(), before_library) << label;
        auto anchors = db().transaction_anchors(plan_id).value();
        const auto started = transaction_directory(root, plan_id) / "started.json";
        if (anchors && anchors->started_operations && fs::exists(started)) {
            const auto in_file = std::stoll(testing::read_file(started));
            EXPECT_LE(in_file, *anchors->started_operations) << label;
            EXPECT_GE(in_file, *anchors->started_operations - 1) << label;
        }
    }

    void expect_rolled_back(const std::string& label) {
        auto project_now = tree_of(project);
        std::erase_if(project_now, [](const auto& entry) { return entry.second == "<dir>"; });
        auto project_before = before_project;
        std::erase_if(project_before, [](const auto& entry) { return entry.second == "<dir>"; });
        EXPECT_EQ(tree_of(agents), before_claude) << label;
        EXPECT_EQ(tree_of(codex), before_codex) << label;
        EXPECT_EQ(project_now, project_before) << label;
        EXPECT_EQ(library_tree(), before_library) << label;
        EXPECT_EQ(database::list_placements(db(), "pdf-tools").value().size(), 1u) << label;
        EXPECT_EQ(plan_status(plan_id), "failed") << label;
        EXPECT_FALSE(fs::exists(transaction_directory(root, plan_id))) << label;
    }

    void expect_completed(const std::string& label) {
        for (const auto& copy : {claude_copy(), codex_copy(), project_copy()})
            EXPECT_EQ(tree_of(copy), tree_of(library_copy("pdf-tools"))) << label << " " << copy;
        EXPECT_EQ(plan_status(plan_id), "completed") << label;
    }
};

TEST_F(ConfirmCrashes, EndingAtEachNamedPointLeavesEveryPathSettled) {
    for (const auto name : kConfirmPoints) {
        const int reaches = name == points::kApplyStartedAnchored || name == points::kApplyStartedWritten ||
                                    name == points::kPlacementRecorded
                                ? 3
                                : 1;
        for (int nth = 1; nth <= reaches; ++nth) {
            restore();
            const std::string label = std::string(name) + " #" + std::to_string(nth);
            auto answer = confirm_in_child([&] { hooks::exit_at_point(std::string(name), kEnded, nth); });
            if (answer) {
                // Points of a commit are not reached by a placement plan.
                EXPECT_EQ(*answer, "ok") << label;
                EXPECT_TRUE(name.starts_with("commit_revision.")) << label << " was never reached";
                continue;
            }
            expect_settled(label);
        }
    }
}

TEST_F(ConfirmCrashes, AFailedRenameFlushOrCreationRollsBackOrCompletes) {
    const std::vector<Call> kinds = {Call::renameat2, Call::renameat, Call::fsync, Call::mkdirat};
    const auto counts = clean_counts(plan_id, kinds);
    restore();
    const int budget = testing::crash_iterations(12);
    for (auto kind : kinds) {
        const int total = counts.at(kind);
        const int stride = std::max(1, total / budget);
        for (int nth = 1; nth <= total; nth += stride) {
            restore();
            const std::string label =
                "call " + std::to_string(static_cast<int>(kind)) + " #" + std::to_string(nth);
            auto answer = confirm_in_child([&] { hooks::fail_call({kind, ""}, nth, EIO); });
            ASSERT_TRUE(answer) << label;
            if (*answer == "ok") {
                expect_completed(label);
            } else if (answer->find("Startup recovery will retry") != std::string::npos) {
                EXPECT_TRUE(fs::exists(transaction_directory(root, plan_id))) << label;
                expect_settled(label);
            } else {
                expect_rolled_back(label + ": " + *answer);
            }
        }
    }
}

TEST_F(ConfirmCrashes, TheAppliedFlagAndTheRollbackMark) {
    restore();
    auto marker =
        confirm_in_child([] { hooks::fail_at_point(std::string(points::kOperationsApplied), EIO); });
    ASSERT_TRUE(marker);
    EXPECT_TRUE(
        marker->starts_with("Change plan was applied but the applied marker could not be persisted: "))
        << *marker;
    EXPECT_TRUE(marker->ends_with(". The apply was rolled back.")) << *marker;
    expect_rolled_back("applied flag");

    restore();
    auto both = confirm_in_child([] {
        hooks::fail_at_point(std::string(points::kOperationsApplied), EIO);
        hooks::fail_at_point(std::string(points::kRollbackMarked), EIO);
    });
    ASSERT_TRUE(both);
    EXPECT_TRUE(both->starts_with("Change plan failed: Change plan was applied but")) << *both;
    EXPECT_TRUE(
        both->ends_with("Automatic rollback also failed: Input/output error (os error 5). Startup recovery "
                        "will retry."))
        << *both;
    EXPECT_TRUE(fs::exists(transaction_directory(root, plan_id)));
    EXPECT_EQ(tree_of(project_copy()), tree_of(library_copy("pdf-tools")))
        << "no file touched when the mark failed";

    restore();
    auto after_flag =
        confirm_in_child([] { hooks::fail_at_point(std::string(points::kAppliedAnchored), EIO); });
    ASSERT_TRUE(after_flag);
    EXPECT_EQ(*after_flag, "ok") << "the anchors row holds the applied state";
    expect_completed("applied.json");
}

}  // namespace
}  // namespace quenmarrow::plans
