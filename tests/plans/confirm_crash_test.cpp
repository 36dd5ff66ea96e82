// A child confirms one of two plans and ends at each named point, or has one
// rename, flush, file creation, database write or created-entry registration
// fail. The placement places the skill into an absent destination, over its
// managed copy and into a project whose agent folder does not exist yet; the
// import commits new content over the library copy and two managed copies.
// The parent finds every destination old, new, or mid-swap as its journal row
// says, the anchors row ahead of "started.json" by at most one write, no entry
// that is not the system's touched, and, after a failure, a complete rollback,
// a completed plan, or a folder kept for recovery.
#include <gtest/gtest.h>

#include <set>

#include "database/placements.h"
#include "database/sqlite_statement.h"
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
using Tree = std::map<std::string, std::string>;

// Confirms a plan in child processes with an early end or a failure armed through hooks, then
// inspects files and database from the parent. SetUp prepares the plan, saves the folders and
// records the trees to compare with. The sweeping tests count the reaches in a clean run, then for
// the reaches they pick call restore, confirm_in_child and a check. Answers come back through the
// result file; the exit code 77 means that the child ended at a point, so no normal return may use
// it.
constexpr int kEnded = 77;

// Empties the target but keeps the folder itself, then copies the children in. Symlinks are copied
// as links; following them would put the content in their place.
void copy_children(const fs::path& from, const fs::path& to) {
    for (const auto& entry : fs::directory_iterator(to)) fs::remove_all(entry.path());
    for (const auto& entry : fs::directory_iterator(from))
        fs::copy(entry.path(), to / entry.path().filename(),
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

// The test parameter, which decides what SetUp prepares and which paths the checks watch.
enum class Plan { Placement, Import };

std::string plan_name(const ::testing::TestParamInfo<Plan>& info) {
    return info.param == Plan::Placement ? "Placement" : "Import";
}

// Keyed by path relative to the skill. Only files are listed, so SetUp adds the "<dir>" entry for
// docs to the tree it expects.
const std::map<std::string, std::string> kNewFiles = {
    {"SKILL.md", "---\nname: pdf-tools\n---\nnew\n"}, {"docs/a.txt", "a"}, {"docs/b.txt", "b"}};

// A path the plan changes: what it held before and what the plan puts there.
struct Watched {
    fs::path path;
    // Empty where nothing exists yet: the claude and project destinations of a placement, and the
    // revision folder of an import.
    Tree before;
    Tree after;
};

// Keeps one plan together with what is needed to undo its confirmation. The saved folders and
// before trees are fixed in SetUp, while restoring an import renews plan_id, so checks have to run
// before the next restore.
class ConfirmCrashes : public PlanFixture, public ::testing::WithParamInterface<Plan> {
protected:
    std::string plan_id;
    std::string new_hash;
    fs::path saved;
    // The folder at index i is saved under the name i, so saving and restoring depend on the same
    // order.
    std::vector<fs::path> kept_folders;
    std::vector<Watched> watched;
    Tree before_claude, before_codex, before_project, before_library;
    std::string before_dump;
    std::string result_file;

    bool importing() const { return GetParam() == Plan::Import; }

    // The two plans are made at different moments. A placement is prepared before the folders are
    // saved, so its plan_id holds through later restores. An import is built after the saving, so
    // its staged content is not in the saved folders and restore has to build it again.
    void SetUp() override {
        PlanFixture::SetUp();
        codex_placement("p-codex");
        // An import must find two managed copies to update, so claude gets one beside codex. For a
        // placement that destination stays absent.
        if (importing()) placement("p-claude", "pdf-tools", hash);
        // Files next to the managed copies that no plan names; expect_settled checks that their
        // text survives.
        testing::write_file(agents / "notes.txt", "the user's");
        testing::write_file(project / "README", "the user's");
        // Read before anything is confirmed. A placement puts this same tree at its three
        // destinations, so codex looks alike before and after, and its tree alone cannot show
        // whether the swap took place.
        const auto old_copy = tree_of(library_copy("pdf-tools"));
        if (!importing()) {
            auto plan = service->prepare_placement("pdf-tools",
                                                   {agent("claude"), agent("codex"), in_project("claude")});
            ASSERT_TRUE(plan) << plan.error().message();
            plan_id = plan->id;
            watched = {{claude_copy(), {}, old_copy},
                       {codex_copy(), old_copy, old_copy},
                       {project_copy(), {}, old_copy}};
        }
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
        if (importing()) {
            build_import();
            Tree fresh;
            for (const auto& [name, bytes] : kNewFiles) fresh[name] = bytes;
            fresh["docs"] = "<dir>";
            // The revision path needs new_hash, which build_import fills in, so the list can only
            // be made after that call.
            watched = {{library_copy("pdf-tools"), old_copy, fresh},
                       {claude_copy(), old_copy, fresh},
                       {codex_copy(), old_copy, fresh},
                       {reviews::revision_content(root, new_hash), {}, fresh}};
        }
        // Taken last, so whatever preparing the plan wrote counts as part of the state before.
        before_dump = database_dump();
    }

    void build_import() {
        auto plan = import_plan(kNewFiles, new_hash);
        // ASSERT leaves only this helper when it fails; plan_id then keeps its former value and
        // the caller goes on.
        ASSERT_FALSE(plan.id.empty());
        plan_id = plan.id;
    }

    // The state before the confirmation again; an import stages its content anew.
    void restore() {
        for (std::size_t i = 0; i < kept_folders.size(); ++i)
            copy_children(saved / std::to_string(i), kept_folders[i]);
        // The child appends its answer and the parent reads the first line, so an answer left from
        // an earlier run would be taken for the new one.
        fs::remove(result_file);
        // This replaces plan_id, so a staging or transaction path worked out before belongs to the
        // former plan.
        if (importing()) build_import();
    }

    // Finds the staging area through the stored plan, as the parent of the staged content. Without
    // a CommitImport the path is empty, so callers ask only when importing.
    fs::path staged_area() {
        auto plan = db().get_plan(plan_id).value();
        for (const auto& operation : plan->operations)
            if (const auto* commit = std::get_if<models::CommitImport>(&operation))
                return fs::path(commit->staged_content).parent_path();
        return {};
    }

    Tree library_tree() {
        auto tree = tree_of(root);
        // Library Data and Staging are dropped by prefix, which leaves skills and revisions to
        // compare. The database is compared through database_dump instead.
        std::erase_if(tree, [](const auto& entry) {
            return entry.first.starts_with("Library Data") || entry.first.starts_with("Staging");
        });
        return tree;
    }

    // The library tree without the paths an import changes.
    Tree unwatched_library_tree() {
        auto tree = library_tree();
        if (!importing()) return tree;
        const auto revision = "Revisions/" + new_hash;
        // The skill prefix ends in a slash, so the entry of the skill folder itself stays in the
        // comparison. The revision prefix has none, so that folder's own entry goes too.
        std::erase_if(tree, [&](const auto& entry) {
            return entry.first.starts_with("Skills/pdf-tools/") || entry.first.starts_with(revision);
        });
        return tree;
    }

    // Runs one confirmation in a child with `arm` installed; the child's answer, or none when it ended.
    std::optional<std::string> confirm_in_child(const std::function<void()>& arm) {
        auto end = testing::run_in_child([&] {
            // Armed inside the child, so the parent's later checks run without the fault.
            arm();
            auto confirmed = service->confirm_plan(plan_id);
            // Cleared before the answer is written; a fault still waiting for its nth call could
            // otherwise hit the result file.
            hooks::reset();
            testing::append_durably(result_file, confirmed ? "ok" : confirmed.error().message());
            return 0;
        });
        // Ending at a point is an expected result here. A confirmation that fails is not: it still
        // returns 0 and sends its error as text, so another code means that the child itself went
        // wrong.
        if (end.killed || end.code == kEnded) return std::nullopt;
        EXPECT_EQ(end.code, 0) << end.describe();
        auto lines = testing::read_lines(result_file);
        return lines.empty() ? std::string("no answer") : lines.front();
    }

    // Old, new, or mid-swap with the old copy at the recorded backup path.
    void expect_destination_settled(const Watched& path, const std::string& label) {
        const auto now = tree_of(path.path);
        // Whole trees are compared, so a folder with only part of its files matches neither side.
        if (now == path.before || now == path.after) return;
        bool mid_swap = false;
        const auto row_list = db().swap_records(plan_id).value();
        for (const auto& row : row_list) {
            auto record = json::read_text<models::SwapRecord>(row.record_json).value();
            // Records of other destinations are passed over: a swap elsewhere does not explain an
            // empty path here.
            if (record.destination != path.path.native()) continue;
            // Between moving the old copy out and the new one in, the destination is empty. That
            // is accepted only if the recorded backup still holds the complete old tree.
            if (now.empty() && record.backup && tree_of(*record.backup) == path.before) mid_swap = true;
            if (now.empty() && path.before.empty()) mid_swap = true;
        }
        EXPECT_TRUE(mid_swap) << label << ": " << path.path << " is neither old, new nor mid-swap";
    }

    // The loose check for a run that stopped partway. Paths are judged one by one, so the first
    // may be new while the next is still old.
    void expect_settled(const std::string& label) {
        for (const auto& path : watched) expect_destination_settled(path, label);
        EXPECT_EQ(testing::read_file(agents / "notes.txt"), "the user's") << label;
        EXPECT_EQ(testing::read_file(project / "README"), "the user's") << label;
        auto before = before_library;
        // before_library was taken before the new revision existed, so only the skill's entries
        // have to go for both sides to match.
        if (importing())
            std::erase_if(before,
                          [&](const auto& entry) { return entry.first.starts_with("Skills/pdf-tools/"); });
        EXPECT_EQ(unwatched_library_tree(), before) << label;
        auto anchors = db().transaction_anchors(plan_id).value();
        const auto started = transaction_directory(root, plan_id) / "started.json";
        // There is something to compare only while both records exist; a run may stop before they
        // are written or after the folder is gone.
        if (anchors && anchors->started_operations && fs::exists(started)) {
            const auto in_file = std::stoll(testing::read_file(started));
            // The row is written first and the file follows. With 2 in the row the file may hold 2
            // or 1; 3 would mean that the file ran ahead, 0 that a write was skipped.
            EXPECT_LE(in_file, *anchors->started_operations) << label;
            EXPECT_GE(in_file, *anchors->started_operations - 1) << label;
        }
    }

    // expect_rolled_back looks for this text in its label, so it must match the service's message
    // exactly and callers must put the answer into the label.
    static constexpr std::string_view kLibraryCopyChanged =
        "The library copy of this skill was changed on this computer. Decide it in Review first.";

    // The strict check: files, library and database are as before, the plan is marked failed and
    // its transaction folder is gone.
    void expect_rolled_back(const std::string& label) {
        auto project_now = tree_of(project);
        // Folder entries are dropped on both sides, so the project is compared by its files. An
        // agent folder made for the placement may remain without failing the check.
        std::erase_if(project_now, [](const auto& entry) { return entry.second == "<dir>"; });
        auto project_before = before_project;
        std::erase_if(project_before, [](const auto& entry) { return entry.second == "<dir>"; });
        EXPECT_EQ(tree_of(agents), before_claude) << label;
        EXPECT_EQ(tree_of(codex), before_codex) << label;
        EXPECT_EQ(project_now, project_before) << label;
        EXPECT_EQ(library_tree(), before_library) << label;
        EXPECT_EQ(database_dump(), before_dump) << label;
        EXPECT_EQ(plan_status(plan_id), "failed") << label;
        EXPECT_FALSE(fs::exists(transaction_directory(root, plan_id))) << label;
        if (!importing()) return;
        EXPECT_FALSE(fs::exists(staged_area())) << label;
        // A library copy that cannot be read counts as changed and goes to its own review, which
        // a read failing only once finds unchanged: no update_failed review is owed then.
        if (label.find(kLibraryCopyChanged) != std::string::npos) return;
        const auto kinds = open_review_kinds();
        EXPECT_NE(std::find(kinds.begin(), kinds.end(), "update_failed"), kinds.end()) << label;
    }

    void expect_completed(const std::string& label) {
        // No mixture is accepted here: a completed plan must show the new tree at each watched
        // path, even when the answer was an error.
        for (const auto& path : watched)
            EXPECT_EQ(tree_of(path.path), path.after) << label << " " << path.path;
        EXPECT_EQ(plan_status(plan_id), "completed") << label;
        // A staging area the clean-up could not remove is reported, not left silently.
        if (importing() && fs::exists(staged_area())) {
            EXPECT_TRUE(has_review_key("leftover:" + staged_area().native())) << label;
        }
    }

    bool has_review_key(const std::string& key) {
        const auto review_list = db().list_reviews().value();
        // A review without a key reads as empty text, which cannot equal a key that starts with
        // "leftover:".
        for (const auto& review : review_list)
            if (review.details.value("key", "") == key) return true;
        return false;
    }

    // Whatever the answer, the confirmation ended in one of the table's outcomes.
    void expect_outcome(const std::string& answer, const std::string& label) {
        const auto status = plan_status(plan_id);
        // Asked before the status, because after a failed rollback old and new paths may stand
        // side by side and only the loose check fits.
        if (answer.find("Startup recovery will retry") != std::string::npos) {
            EXPECT_TRUE(fs::exists(transaction_directory(root, plan_id))) << label;
            expect_settled(label);
        } else if (status == "completed") {
            expect_completed(label + ": " + answer);
        } else if (status == "confirmed") {
            // The end could not be written: the folder waits for recovery.
            EXPECT_NE(answer, "ok") << label;
            EXPECT_TRUE(fs::exists(transaction_directory(root, plan_id))) << label;
            expect_settled(label);
        } else if (status == "prepared") {
            // The claim itself failed: nothing was touched.
            EXPECT_NE(answer, "ok") << label;
            EXPECT_EQ(tree_of(agents), before_claude) << label;
            EXPECT_EQ(library_tree(), before_library) << label;
        } else {
            // Other statuses end up here too, and the check then insists on "failed". The answer
            // goes into the label because the check searches it.
            expect_rolled_back(label + ": " + answer);
        }
    }

    // What a clean confirmation reaches: its calls of each kind and its named points.
    struct Counts {
        // Filled only for the kinds handed to clean_counts; the named points are collected in any
        // case.
        std::map<Call, int> calls;
        std::map<std::string, int> points;
        // Keeps the sequence of the reaches, which the totals in points lose.
        std::vector<std::string> order;

        // Reaches of `name` before the first reach of `end`.
        int reaches_before(std::string_view name, std::string_view end) const {
            // For the order a, b, a, end, a the result for a is 2. If end never occurs, the whole
            // run is counted.
            int n = 0;
            for (const auto& point : order) {
                if (point == end) break;
                n += point == name;
            }
            return n;
        }
    };
    // Learns the totals from one confirmation without faults. The counts file holds one number per
    // kind, in the order of kinds, and then one line per point reached; the parent splits it by
    // position. The plan is used up by the run, so restore is called before returning.
    Counts clean_counts(const std::vector<Call>& kinds) {
        const std::string counts_file = dir / "counts.txt";
        fs::remove(counts_file);
        auto end = testing::run_in_child([&] {
            hooks::start_recording();
            auto confirmed = service->confirm_plan(plan_id);
            // Both lists are taken before the reset and before the file is written, so the child's
            // own output is not counted.
            const auto calls = hooks::recorded_calls();
            const auto reached = hooks::recorded_points();
            hooks::reset();
            for (auto kind : kinds) {
                int n = 0;
                for (const auto& call : calls) n += call.call == kind;
                testing::append_durably(counts_file, std::to_string(n));
            }
            for (const auto& point : reached) testing::append_durably(counts_file, point.name);
            return confirmed ? 0 : 1;
        });
        EXPECT_EQ(end.code, 0) << end.describe();
        Counts counts;
        const auto lines = testing::read_lines(counts_file);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i < kinds.size())
                counts.calls[kinds[i]] = std::stoi(lines[i]);
            else {
                ++counts.points[lines[i]];
                counts.order.push_back(lines[i]);
            }
        }
        restore();
        return counts;
    }

    // Reaches 1..total, at most about `budget` of them, always the first and the last.
    static std::vector<int> sampled(int total, int budget) {
        std::vector<int> picks;
        // With total 25 and budget 12 the stride is 2, giving 1, 3, ... 25. With total 30 the
        // picks end at 29 and 30 is added. A total below the budget gives stride 1, so nothing is
        // left out. The two max calls prevent a division by zero and a stride of 0, which would
        // never end the loop.
        const int stride = std::max(1, total / std::max(1, budget));
        for (int nth = 1; nth <= total; nth += stride) picks.push_back(nth);
        if (total > 0 && picks.back() != total) picks.push_back(total);
        return picks;
    }
};

TEST_P(ConfirmCrashes, EndingAtEachNamedPointLeavesEveryPathSettled) {
    const auto counts = clean_counts({});
    for (const auto name : kConfirmPoints) {
        const auto found = counts.points.find(std::string(name));
        const int reaches = found == counts.points.end() ? 0 : found->second;
        if (reaches == 0) {
            // A placement commits nothing; an import places nothing.
            EXPECT_TRUE(importing() ? name == points::kPlacementRecorded
                                    : name.starts_with("commit_revision."))
                << name << " was never reached";
            continue;
        }
        // Reaches are not sampled here: a point reached three times gives three children, each
        // starting from the restored state.
        for (int nth = 1; nth <= reaches; ++nth) {
            restore();
            const std::string label = std::string(name) + " #" + std::to_string(nth);
            auto answer = confirm_in_child([&] { hooks::exit_at_point(std::string(name), kEnded, nth); });
            // An answer would mean that the child ran past the point, so this reach was not
            // tested.
            EXPECT_FALSE(answer) << label << " answered " << answer.value_or("");
            expect_settled(label);
        }
    }
}

TEST_P(ConfirmCrashes, AFailedRenameFlushOrCreationRollsBackOrCompletes) {
    const std::vector<Call> kinds = {Call::renameat2, Call::renameat, Call::fsync, Call::mkdirat,
                                     Call::openat};
    const auto counts = clean_counts(kinds);
    const int budget = testing::crash_iterations(12);
    for (auto kind : kinds) {
        // The budget holds for each kind separately, so a frequent call such as openat does not
        // use up the share of a rare one.
        for (const int nth : sampled(counts.calls.at(kind), budget)) {
            restore();
            const std::string label =
                std::string(platform::sys::call_name(kind)) + " #" + std::to_string(nth);
            // The empty detail sets no limit on the path, so nth runs over the same calls that
            // clean_counts counted for this kind.
            auto answer = confirm_in_child([&] { hooks::fail_call({kind, ""}, nth, EIO); });
            ASSERT_TRUE(answer) << label;
            expect_outcome(*answer, label);
        }
    }
}

// The confirmation reads the settings again for each copy it may change: a read that fails never
// reads as a copy that is no longer the plan's, passed over while the plan completes.
TEST_P(ConfirmCrashes, AFailedSettingsReadIsNeverACopyPassedOver) {
    const std::string counts_file = dir / "settings-reads.txt";
    fs::remove(counts_file);
    // clean_counts sorts calls by kind alone. This test needs the openat calls for one file name,
    // so it records and counts them itself.
    auto clean = testing::run_in_child([&] {
        hooks::start_recording();
        auto confirmed = service->confirm_plan(plan_id);
        const auto calls = hooks::recorded_calls();
        hooks::reset();
        int reads = 0;
        // The suffix must agree with the detail armed further down, or nth would point at a read
        // that was not counted.
        for (const auto& call : calls)
            reads += call.call == Call::openat && call.detail.ends_with("/settings.json");
        testing::append_durably(counts_file, std::to_string(reads));
        return confirmed ? 0 : 1;
    });
    ASSERT_EQ(clean.code, 0) << clean.describe();
    const int reads = std::stoi(testing::read_lines(counts_file).at(0));
    // Without a read there would be nothing to sample, and the loop would pass without having
    // tested anything.
    ASSERT_GT(reads, 0);
    for (const int nth : sampled(reads, testing::crash_iterations(reads))) {
        restore();
        const std::string label = "settings read #" + std::to_string(nth);
        auto answer = confirm_in_child([&] { hooks::fail_call({Call::openat, "/settings.json"}, nth, EIO); });
        ASSERT_TRUE(answer) << label;
        expect_outcome(*answer, label);
    }
}

TEST_P(ConfirmCrashes, AFailedDatabaseWriteRollsBackCompletesOrWaitsForRecovery) {
    const auto counts = clean_counts({});
    // Database writes are reaches of a named point, not system calls, so their number comes from
    // points and no kinds are requested.
    const auto writes = counts.points.find(std::string(database::kWritePoint));
    // Must stop the test here, since the loop reads the total through this iterator.
    ASSERT_NE(writes, counts.points.end());
    for (const int nth : sampled(writes->second, testing::crash_iterations(10))) {
        restore();
        const std::string label = "database write #" + std::to_string(nth);
        auto answer =
            confirm_in_child([&] { hooks::fail_at_point(std::string(database::kWritePoint), EIO, nth); });
        ASSERT_TRUE(answer) << label;
        expect_outcome(*answer, label);
    }
}

TEST_P(ConfirmCrashes, AnEntryThatCouldNotBeRegisteredKeepsItsFolderAside) {
    const auto counts = clean_counts({});
    // The entries of the transaction up to "applied.json"; retiring registers its own.
    const int registrations = counts.reaches_before(points::kEntryRegistering, points::kAppliedWritten);
    ASSERT_GT(registrations, 0);
    // A record file rewritten later is registered with its new identity: then nothing is left over.
    int kept_aside = 0;
    for (const int nth : sampled(registrations, testing::crash_iterations(8))) {
        restore();
        const std::string label = "registration #" + std::to_string(nth);
        auto answer =
            confirm_in_child([&] { hooks::fail_at_point(std::string(points::kEntryRegistering), EIO, nth); });
        ASSERT_TRUE(answer) << label;
        const auto status = plan_status(plan_id);
        // A failed registration may end either way, but the plan must not stay "confirmed" and
        // wait for recovery.
        EXPECT_TRUE(status == "completed" || status == "failed") << label << ": " << *answer;
        if (status == "completed")
            expect_completed(label);
        else
            expect_rolled_back(label + ": " + *answer);
        // A retained folder also has the plan id in its name, so its prefix is tested first. Any
        // other name with the id is a transaction folder that was neither removed nor set aside.
        bool retained = false, other = false;
        for (const auto& entry : fs::directory_iterator(root / "Staging/Transactions")) {
            const auto name = entry.path().filename().native();
            if (name.starts_with(".retained-" + plan_id + "-"))
                retained = true;
            else if (name.find(plan_id) != std::string::npos)
                other = true;
        }
        EXPECT_FALSE(other) << label << ": " << *answer;
        kept_aside += retained;
    }
    // Guards against a sweep in which no folder was ever set aside, which the checks inside the
    // loop would accept.
    EXPECT_GT(kept_aside, 0);
}

// Where the failure falls decides the end. At kOperationsApplied the finished apply is rolled
// back; at kAppliedAnchored the plan still completes; at kFinished the new files stay and the
// transaction folder is kept.
TEST_P(ConfirmCrashes, TheAppliedFlagAndTheRollbackMark) {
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
    // The first fault forces a rollback and the second stops it at its mark, before it touches a
    // file. That is why the watched paths still show the new trees although the plan failed.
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
    for (const auto& path : watched)
        EXPECT_EQ(tree_of(path.path), path.after) << "no file touched when the mark failed: " << path.path;

    restore();
    auto after_flag =
        confirm_in_child([] { hooks::fail_at_point(std::string(points::kAppliedAnchored), EIO); });
    ASSERT_TRUE(after_flag);
    EXPECT_EQ(*after_flag, "ok") << "the anchors row holds the applied state";
    expect_completed("applied.json");

    restore();
    auto finish = confirm_in_child([] { hooks::fail_at_point(std::string(points::kFinished), EIO); });
    ASSERT_TRUE(finish);
    // The bare error, without a sentence about a rollback, because none took place.
    EXPECT_EQ(*finish, "Input/output error (os error 5)");
    for (const auto& path : watched) EXPECT_EQ(tree_of(path.path), path.after) << "the new state stays";
    EXPECT_TRUE(fs::exists(transaction_directory(root, plan_id))) << "kept for recovery";
}

INSTANTIATE_TEST_SUITE_P(Plans, ConfirmCrashes, ::testing::Values(Plan::Placement, Plan::Import), plan_name);

}  // namespace
}  // namespace quenmarrow::plans
