// A child ends at each step of a staging area's life; the parent then finds a
// folder that a later discard can take apart by its record alone, and the
// discard removes exactly the recorded entries that still carry their
// identities, never anything else.
#include <gtest/gtest.h>

#include <set>

#include "platform/sys/hooks.h"
#include "staging_fixture.h"
#include "support/crash_harness.h"

namespace quenmarrow::staging {
namespace {

namespace hooks = platform::sys::hooks;
using platform::sys::Call;

constexpr int kEnded = 77;

class StagingCrashes : public StagingFixture {
protected:
    fs::path source;

    void SetUp() override {
        StagingFixture::SetUp();
        source = folder("source");
        for (int i = 0; i < 12; ++i) {
            testing::make_dirs(source / ("d" + std::to_string(i % 3)));
            testing::write_file(source / ("d" + std::to_string(i % 3)) / ("f" + std::to_string(i)),
                                std::string(100 + i, 'x'));
        }
    }

    std::set<fs::path> areas() {
        std::set<fs::path> found;
        if (!fs::exists(root / "Staging")) return found;
        for (const auto& entry : fs::directory_iterator(root / "Staging"))
            if (staging_name(entry.path())) found.insert(entry.path());
        return found;
    }
    std::set<std::string> row_names() {
        std::set<std::string> names;
        const auto rows = db().all_staging_manifests().value();
        for (const auto& row : rows) names.insert(row.name);
        return names;
    }
};

TEST_F(StagingCrashes, EveryCutLeavesADiscardableArea) {
    struct Cut {
        std::string label;
        std::function<void()> arm;      // before the area is made
        bool copy = true;               // the child copies the source in
        std::function<void()> between;  // after the copy; the child discards when set
    };
    auto discard_cut = [](std::function<void()> arm) { return arm; };
    const std::vector<Cut> cuts{
        {"folder made, nothing persisted", [] { hooks::exit_at_point("staging.folder_created", kEnded); },
         false, nullptr},
        {"after the first persist", [] {}, false, nullptr},
        {"in the middle of the copy",
         [] {
             hooks::exit_before_call({Call::openat, "content/d1"}, 2, kEnded);
         },
         true, nullptr},
        {"copy done, before its persist", [] { hooks::exit_at_point("staging.folder_recorded", kEnded); },
         true, nullptr},
        {"after the copy's persist", [] {}, true, nullptr},
        {"discard after some removals", [] {}, true, discard_cut([] {
             hooks::exit_before_call({Call::unlinkat, ""}, 4, kEnded);
         })},
        {"discard before the row goes", [] {}, true,
         discard_cut([] { hooks::exit_at_point("staging.recorded_removed", kEnded); })},
    };
    for (const auto& cut : cuts) {
        SCOPED_TRACE(cut.label);
        const auto before_areas = areas();
        const auto before_rows = row_names();
        const auto end = testing::run_in_child([&] {
            hooks::ScopedHooks scoped;
            cut.arm();
            auto area = StagingArea::create(root);
            if (!area) return 1;
            if (cut.copy && !area->copy_tree_as("content", source)) return 2;
            if (cut.between) {
                cut.between();
                std::move(*area).discard();
            }
            testing::kill_self();
        });
        // A cut that was armed must be where the child ended; the others end by the child's own kill.
        const bool armed = cut.label != "after the first persist" && cut.label != "after the copy's persist";
        if (armed) {
            ASSERT_TRUE(!end.killed && end.code == kEnded) << end.describe();
        } else {
            ASSERT_TRUE(end.killed_by_sigkill()) << end.describe();
        }

        // The area this child made: a new folder, a new row, or both.
        std::optional<std::string> name;
        for (const auto& area : areas())
            if (!before_areas.contains(area)) name = area.filename().native();
        for (const auto& row : row_names())
            if (!before_rows.contains(row)) name = row;
        ASSERT_TRUE(name);
        const auto path = root / "Staging" / *name;

        const auto rows = manifest(path);
        std::map<std::string, std::string> recorded;
        if (rows)
            for (const auto& row : *rows) recorded[row.path] = row.identity;
        std::map<std::string, std::string> present;
        if (fs::exists(fs::symlink_status(path))) {
            present = tree_tokens(path);
            present[""] = token_of(path);
        }
        // Listed entries that still exist carry their recorded identities.
        for (const auto& [relative, identity] : recorded) {
            if (present.contains(relative)) {
                EXPECT_EQ(present[relative], identity) << relative;
            }
        }

        const auto reviews = leftover_reviews();
        discard_staging(root, path);

        bool only_recorded = rows.has_value();
        for (const auto& [relative, identity] : present) {
            const bool listed = recorded.contains(relative) && recorded[relative] == identity;
            // Nothing unrecorded is ever removed.
            if (!listed) {
                only_recorded = false;
                EXPECT_EQ(token_of(path / relative), identity) << relative;
            }
        }
        const bool gone = !fs::exists(fs::symlink_status(path));
        if (only_recorded || present.empty()) {
            EXPECT_TRUE(gone);
            EXPECT_FALSE(row_names().contains(*name));
            EXPECT_EQ(leftover_reviews(), reviews);
        } else {
            EXPECT_FALSE(gone);
            EXPECT_EQ(row_names().contains(*name), rows.has_value());
            EXPECT_EQ(leftover_reviews(), reviews + 1);
            // Recorded files that kept their identities went all the same.
            for (const auto& row : rows.value_or(std::vector<StagingManifestEntry>{})) {
                if (!row.is_dir && present.contains(row.path) && present[row.path] == row.identity) {
                    EXPECT_FALSE(fs::exists(fs::symlink_status(path / row.path))) << row.path;
                }
            }
        }
    }
}

}  // namespace
}  // namespace quenmarrow::staging
