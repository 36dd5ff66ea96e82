// A child confirms a plan and ends at one of the confirmation's named points, or
// right before one of the renames and flushes a clean confirmation makes; the
// recovery pass then runs in a fresh process. Whatever the point, the library is
// old (plan failed) or new (plan completed), the user's files and everything not
// the system's own survive, what is kept aside or left over is reported, and a
// second pass in another fresh process changes nothing.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "database/placements.h"
#include "database/skills.h"
#include "plans/apply_points.h"
#include "recovery/unfinished_writes.h"
#include "plans/plan_fixture.h"
#include "plans/transaction_folder.h"
#include "platform/sys/hooks.h"
#include "support/crash_harness.h"
#include "support/database_fixture.h"

namespace quenmarrow::recovery {
namespace {

namespace fs = std::filesystem;
namespace hooks = platform::sys::hooks;
namespace points = plans::points;
using platform::sys::Call;
using Tree = std::map<std::string, std::string>;
using plans::tree_of;

constexpr int kEnded = 77;

enum class Kind { placement, import };

// How far the child got before it ended, as the recovery of its plan sees it.
enum class Phase { claimed, folder, anchors, journal, applied };

Phase phase_of(std::string_view point) {
    if (point == points::kClaimed) return Phase::claimed;
    if (point == points::kRecoveryFolderCreated) return Phase::folder;
    const auto at = std::ranges::find(plans::kConfirmPoints, point);
    const auto journal = std::ranges::find(plans::kConfirmPoints, points::kRecoveryJournalAnchored);
    const auto applied = std::ranges::find(plans::kConfirmPoints, points::kAppliedAnchored);
    if (at < journal) return Phase::anchors;
    return at < applied ? Phase::journal : Phase::applied;
}

bool is_scratch_name(const std::string& name) {
    return name.find("quenmarrow-") != std::string::npos || name.starts_with("revision-") ||
           name.starts_with("replacement-") || name.starts_with("rollback-our-write-");
}

// The folders the system makes for its journals whenever it first needs them.
bool is_layout_folder(const std::pair<const std::string, std::string>& entry) {
    static const std::set<std::string> layout = {"library/Staging/Transactions", "library/Staging/Pending",
                                                 "library/Staging/Pending/swaps",
                                                 "library/Staging/Quarantine"};
    return entry.second == "<dir>" && layout.contains(entry.first);
}

Tree with_backup_names_masked(const Tree& tree) {
    static const std::regex backup("^library/Staging/backup-[0-9a-f-]{36}");
    Tree masked;
    for (const auto& [path, what] : tree)
        if (!is_layout_folder({path, what}))
            masked[std::regex_replace(path, backup, "library/Staging/backup-*")] = what;
    return masked;
}

std::string leaf(const std::string& relative) { return fs::path(relative).filename(); }

struct Ending {
    std::string label;
    std::optional<Phase> phase;  // none: told by the plan's status after recovery
};

// One library with a prepared plan; built anew for every ending so that no
// identity or staging area is shared between cases.
class Scene : public plans::PlanFixture {
public:
    Kind kind = Kind::placement;
    std::string plan_id;
    std::string new_hash;
    Tree before;
    std::vector<std::string> dump_before;
    std::string staging_area;  // relative to the scene's folder, for the import
    int children = 0;

    using PlanFixture::clean_counts;

    void TestBody() override {}

    void start(Kind plan_kind) {
        kind = plan_kind;
        SetUp();
        if (kind == Kind::placement) {
            placement("p-codex", "pdf-tools", hash);
            sql("UPDATE placements SET agent_id = 'codex', path = '" + codex_copy().native() + "';");
            fs::rename(claude_copy(), codex_copy());
            auto plan = service->prepare_placement("pdf-tools",
                                                   {agent("claude"), agent("codex"), in_project("claude")});
            ASSERT_TRUE(plan) << plan.error().message();
            plan_id = plan->id;
        } else {
            placement("p-claude", "pdf-tools", hash);
            placement("p-codex", "pdf-tools", hash, "moved");
            sql("UPDATE placements SET agent_id = 'codex', path = '" + codex_copy().native() +
                "' WHERE id = 'p-codex';");
            fs::rename(agents / "moved", codex_copy());
            auto plan =
                import_plan({{"SKILL.md", "---\nname: pdf-tools\n---\nnew\n"}, {"b.txt", "b"}}, new_hash);
            plan_id = plan.id;
            for (const auto& entry : fs::directory_iterator(root / "Staging"))
                if (entry.path().filename().native().starts_with("import-") || !is_layout(entry.path()))
                    staging_area = fs::path(entry.path()).lexically_relative(dir.path()).generic_string();
            ASSERT_FALSE(staging_area.empty());
        }
        testing::write_file(agents / "notes.txt", "the user's");
        testing::write_file(project / "README", "the user's");
        before = state_tree();
        dump_before = dump();
    }

    bool is_layout(const fs::path& entry) const {
        const auto name = entry.filename().native();
        return name == "Transactions" || name == "Pending" || name == "Quarantine";
    }

    // Every file and folder the plan or recovery could touch, relative to the scene's folder.
    Tree state_tree() {
        Tree tree;
        for (const auto* top : {"library", "agents", "work"})
            for (auto& [path, what] : tree_of(dir / top))
                if (!path.starts_with("Library Data")) tree[std::string(top) + "/" + path] = what;
        return tree;
    }
    std::vector<std::string> dump() { return testing::dump_tables(root / "Library Data/quenmarrow.sqlite"); }

    // Confirms in a child armed by `arm`; false when the child was not ended by it.
    bool confirm_ended_by(const std::function<void()>& arm) {
        auto end = testing::run_in_child([&] {
            arm();
            auto confirmed = service->confirm_plan(plan_id);
            hooks::reset();
            return confirmed ? 0 : 1;
        });
        EXPECT_FALSE(end.killed) << end.describe();
        return end.code == kEnded;
    }

    std::shared_ptr<service::QuenmarrowService> fresh_service() {
        return service::QuenmarrowService::create(
            settings_path, std::make_shared<service::FolderAccessManager>(
                               false, std::make_shared<platform::bookmarks::RecordBookmarkProvider>()));
    }

    // A recovery pass in a fresh process armed by `arm`; false when the child was not ended by it.
    bool recovery_ended_by(const std::function<void()>& arm) {
        auto end = testing::run_in_child([&] {
            auto fresh = fresh_service();
            arm();
            auto done = fresh->recover_interrupted_plans();
            hooks::reset();
            return done ? 0 : 1;
        });
        EXPECT_FALSE(end.killed) << end.describe();
        return end.code == kEnded;
    }

    // The recovery pass of a service made in a fresh process: "ok" or its error.
    std::string recover_in_fresh_process() {
        const std::string answer = dir / ("answer-" + std::to_string(++children));
        auto end = testing::run_in_child([&] {
            auto fresh = fresh_service();
            auto done = fresh->recover_interrupted_plans();
            testing::append_durably(answer, done ? "ok" : done.error().message());
            return 0;
        });
        EXPECT_EQ(end.code, 0) << end.describe();
        const auto lines = testing::read_lines(answer);
        return lines.empty() ? "no answer" : lines.front();
    }

    // "kind|key or reason|copy states" of every open review, sorted.
    std::vector<std::string> reviews() {
        auto rows = testing::query_rows(
            root / "Library Data/quenmarrow.sqlite",
            "SELECT kind || '|' || coalesce(json_extract(details_json, '$.key'), json_extract(details_json, "
            "'$.reason'), '') || '|' || coalesce((SELECT group_concat(json_extract(value, '$.state')) FROM "
            "json_each(details_json, '$.copyStates')), '') || coalesce('+' || json_extract(details_json, "
            "'$.workingState'), '') FROM review_items WHERE status = 'open'");
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    // The folders the leftover scan lists: the library's own and the parents of placements.
    std::set<std::string> scan_folders() {
        std::set<std::string> folders = {"library/Skills", "library/Revisions", "library/Staging"};
        const auto list = database::list_placements(db(), "pdf-tools").value();
        for (const auto& placement : list)
            folders.insert(
                fs::path(placement.path).parent_path().lexically_relative(dir.path()).generic_string());
        return folders;
    }

    // Checks what recovery left after the child ended as `ending` says.
    void expect_recovered(const Ending& ending, const Tree& clean_new) {
        Scene& s = *this;
        const auto& label = ending.label;
        ASSERT_EQ(s.recover_in_fresh_process(), "ok") << label;
        const auto status = s.plan_status(s.plan_id);
        bool completed = status == "completed";
        if (ending.phase) {
            completed = *ending.phase == Phase::applied;
            EXPECT_EQ(status, completed ? "completed" : "failed") << label;
        } else {
            EXPECT_TRUE(status == "completed" || status == "failed") << label << ": " << status;
        }

        const auto after = s.state_tree();
        auto reviews = s.reviews();
        std::set<std::string> reported;
        for (const auto& review : reviews) {
            // A replacement cut short inside its copy holds the recorded identity but not the
            // recorded content: it is kept and reported as a changed journaled path.
            for (const auto* prefix :
                 {"rollback_conflict|leftover:", "rollback_conflict|refused:", "rollback_conflict|changed:"}) {
                const std::string p = prefix;
                if (!review.starts_with(p)) continue;
                auto path = review.substr(p.size());
                path = path.substr(0, path.find('|'));
                reported.insert(fs::path(path).lexically_relative(s.dir.path()).generic_string());
            }
        }

        // What the system left of its own: a folder kept aside, or scratch entries.
        const std::string transactions = "library/Staging/Transactions/";
        Tree settled;
        std::set<std::string> retained, scratch;
        for (const auto& [path, what] : after) {
            if (path.starts_with(transactions + ".retained-" + s.plan_id + "-")) {
                retained.insert(path.substr(0, path.find('/', transactions.size())));
                continue;
            }
            const auto in_scratch =
                std::ranges::find_if(scratch, [&](const auto& top) { return path.starts_with(top + "/"); });
            if (in_scratch != scratch.end()) continue;
            // What a pass could not prove its own it keeps whole in quarantine.
            if (path.starts_with("library/Staging/Quarantine/")) continue;
            if (!s.before.contains(path) && is_scratch_name(leaf(path))) {
                scratch.insert(path);
                continue;
            }
            settled[path] = what;
        }
        std::erase_if(settled, is_layout_folder);
        const auto scanned = s.scan_folders();
        for (const auto& entry : scratch) {
            if (scanned.contains(fs::path(entry).parent_path().generic_string())) {
                EXPECT_TRUE(reported.contains(entry)) << label << ": no leftover review for " << entry;
            }
        }
        for (const auto& folder : retained) {
            EXPECT_TRUE(std::ranges::any_of(
                reported, [&](const auto& path) { return path == folder || path.starts_with(folder + "/"); }))
                << label << ": no refused review for " << folder;
            // Only an entry made and not yet registered keeps a folder of a later phase aside.
            EXPECT_TRUE(!ending.phase || *ending.phase == Phase::folder) << label << ": kept " << folder;
        }
        if (ending.phase == Phase::folder) {
            EXPECT_EQ(retained.size(), 1u) << label;
        }

        // The user's files, and every entry that is not the plan's, survive.
        EXPECT_EQ(testing::read_file(s.agents / "notes.txt"), "the user's") << label;
        EXPECT_EQ(testing::read_file(s.project / "README"), "the user's") << label;

        if (completed) {
            // Names of the staging area and scene folder differ between scenes; the clean run's tree has
            // none.
            // A clean confirmation leaves the replaced library copy in "Staging" too, under another name.
            EXPECT_EQ(with_backup_names_masked(settled), with_backup_names_masked(clean_new))
                << label << ": not the state of a clean confirmation";
            if (s.kind == Kind::import) {
                EXPECT_EQ(database::current_revision(s.db(), "pdf-tools").value(), s.new_hash) << label;
            }
            for (const auto& review : reviews)
                EXPECT_TRUE(review.starts_with("rollback_conflict|")) << label << ": " << review;
        } else {
            Tree expected = s.before;
            std::erase_if(expected, is_layout_folder);
            std::erase_if(expected, [&](const auto& entry) {
                return !s.staging_area.empty() && entry.first.starts_with(s.staging_area);
            });
            // A folder the placement made for the project's agent may stay; it holds nothing.
            std::erase_if(settled, [&](const auto& entry) {
                return entry.second == "<dir>" && !expected.contains(entry.first) &&
                       entry.first.starts_with("work/");
            });
            EXPECT_EQ(settled, expected) << label << ": not every path is old";
            auto dump_after = s.dump();
            const auto untouched_rows = [&](std::vector<std::string> rows) {
                std::erase_if(rows, [](const std::string& row) {
                    // The pending journal's own anchors are made with it.
                    return row.starts_with("change_plans") || row.starts_with("review_items") ||
                           row.starts_with("staging_manifests") ||
                           row.starts_with("transaction_anchors: 'pending'") ||
                           row.starts_with("transaction_created_entries: 'pending'");
                });
                return rows;
            };
            EXPECT_EQ(untouched_rows(dump_after), untouched_rows(s.dump_before)) << label;
            EXPECT_TRUE(testing::query_rows(s.root / "Library Data/quenmarrow.sqlite",
                                            "SELECT * FROM staging_manifests")
                            .empty())
                << label;
            std::vector<std::string> failed;
            for (const auto& review : reviews)
                if (!review.starts_with("rollback_conflict|")) failed.push_back(review);
            const auto expected_reviews = s.kind == Kind::import
                                              ? std::vector<std::string>{"update_failed|interrupted|restored,restored+"
                                                                         "restored"}
                                              : std::vector<std::string>{};
            EXPECT_EQ(failed, expected_reviews) << label;
        }
        EXPECT_FALSE(fs::exists(plans::transaction_directory(s.root, s.plan_id))) << label;

        // A second pass in another fresh process finds nothing to do.
        const auto tree_once = s.state_tree();
        const auto dump_once = s.dump();
        EXPECT_EQ(s.recover_in_fresh_process(), "ok") << label;
        EXPECT_EQ(s.state_tree(), tree_once) << label << ": the second pass changed the tree";
        EXPECT_EQ(s.dump(), dump_once) << label << ": the second pass changed the database";
    }

    // The tree a clean confirmation leaves.
    Tree confirm_cleanly() {
        auto confirmed = service->confirm_plan(plan_id);
        EXPECT_TRUE(confirmed) << confirmed.error().message();
        return state_tree();
    }
};

class ConfirmRecovery : public ::testing::TestWithParam<Kind> {
protected:
    // The tree a clean confirmation leaves, relative to the scene's folder.
    Tree clean_new() {
        Scene clean;
        clean.start(GetParam());
        return clean.confirm_cleanly();
    }
};

TEST_P(ConfirmRecovery, EndingAtEachNamedPoint) {
    const auto expected = clean_new();
    for (const auto point : plans::kConfirmPoints) {
        for (int nth = 1;; ++nth) {
            Scene s;
            s.start(GetParam());
            const std::string label = std::string(point) + " #" + std::to_string(nth);
            if (!s.confirm_ended_by([&] { hooks::exit_at_point(std::string(point), kEnded, nth); })) {
                // A placement plan commits no revision; every other point is reached at least once.
                // A placement plan commits no revision, and a commit records no placement of its own.
                if (nth == 1) {
                    EXPECT_TRUE(GetParam() == Kind::placement ? point.starts_with("commit_revision.")
                                                              : point == points::kPlacementRecorded)
                        << label << " was never reached";
                }
                break;
            }
            s.expect_recovered({label, phase_of(point)}, expected);
            if (::testing::Test::HasFailure()) return;
        }
    }
}

TEST_P(ConfirmRecovery, EndingBeforeEachRenameAndFlush) {
    const auto expected = clean_new();
    const std::vector<Call> kinds = {Call::renameat, Call::renameat2, Call::fsync};
    std::map<Call, int> counts;
    {
        Scene s;
        s.start(GetParam());
        counts = s.clean_counts(s.plan_id, kinds);
    }
    for (const auto call : kinds) {
        // Every call when QM_CRASH_ITERATIONS asks for it; an even spread of them otherwise.
        const int stride = std::max(1, counts[call] / testing::crash_iterations(12));
        for (int nth = 1; nth <= counts[call]; nth += stride) {
            Scene s;
            s.start(GetParam());
            const std::string label = "before call " + std::to_string(static_cast<int>(call)) + " #" +
                                      std::to_string(nth) + " of " + std::to_string(counts[call]);
            ASSERT_TRUE(s.confirm_ended_by([&] {
                hooks::exit_before_call({call, ""}, nth, kEnded);
            })) << label;
            s.expect_recovered({label, std::nullopt}, expected);
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// The entries of the scene's tree that are temporaries of a durable write.
std::vector<std::string> write_temporaries(const Tree& tree) {
    std::vector<std::string> temporaries;
    for (const auto& [path, what] : tree)
        if (is_write_temp_name(leaf(path))) temporaries.push_back(path);
    return temporaries;
}

// A child ended inside a record file's durable write, after the temporary was
// flushed and before its rename: recovery discards the temporary as its own,
// refuses nothing for it and keeps no folder aside.
TEST_P(ConfirmRecovery, EndingInsideARecordFilesWrite) {
    const auto expected = clean_new();
    struct Cut {
        std::string label;
        std::string rename_from;  // found in the rename's detail
        bool in_recovery;         // the confirmation ends first at a point recovery rolls back from
    };
    const std::vector<Cut> cuts = {
        {"swap record", "/swaps/.", false},
        {"applied marker", "/.applied.json.quenmarrow-write-", false},
        {"database copy", ".sqlite.quenmarrow-write-", true},
        {"restored marker", "/.database-restored.json.quenmarrow-write-", true},
    };
    for (const auto& cut : cuts) {
        Scene s;
        s.start(GetParam());
        const hooks::Match rename{Call::renameat2, cut.rename_from};
        std::optional<Phase> phase;
        if (cut.in_recovery) {
            ASSERT_TRUE(s.confirm_ended_by(
                [&] { hooks::exit_at_point(std::string(points::kApplyStartedWritten), kEnded); }))
                << cut.label;
            ASSERT_TRUE(s.recovery_ended_by([&] { hooks::exit_before_call(rename, 1, kEnded); })) << cut.label;
            phase = Phase::journal;
        } else {
            ASSERT_TRUE(s.confirm_ended_by([&] { hooks::exit_before_call(rename, 1, kEnded); })) << cut.label;
        }
        ASSERT_EQ(write_temporaries(s.state_tree()).size(), 1u) << cut.label;
        s.expect_recovered({cut.label, phase}, expected);
        EXPECT_TRUE(write_temporaries(s.state_tree()).empty()) << cut.label;
        // A scratch entry the cut left unrecorded is still a leftover; nothing is refused.
        for (const auto& review : s.reviews()) {
            EXPECT_FALSE(review.starts_with("rollback_conflict|refused:")) << cut.label << ": " << review;
            EXPECT_EQ(review.find(".quenmarrow-write-"), std::string::npos) << cut.label << ": " << review;
        }
        for (const auto& [path, what] : s.state_tree())
            EXPECT_EQ(path.find("/.retained-"), std::string::npos) << cut.label << ": kept " << path;
        if (::testing::Test::HasFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Plans, ConfirmRecovery, ::testing::Values(Kind::placement, Kind::import),
                         [](const auto& param) { return param.param == Kind::placement ? "P1" : "P2"; });

}  // namespace
}  // namespace quenmarrow::recovery
