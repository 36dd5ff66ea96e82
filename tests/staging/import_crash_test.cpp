// A local import ended before each rename and each flush, from the staging
// area's creation to the stored plan; the parent then inspects the library:
// nothing changed outside "Staging" but database rows, and either no plan or
// the whole prepared plan with its staging folder and manifest row. A staging
// folder no plan names is discarded by its records alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "archive_fixture.h"
#include "platform/sys/hooks.h"
#include "service/library_fixture.h"
#include "staging/staging_area.h"
#include "support/crash_harness.h"
#include "support/fake_github.h"

namespace quenmarrow::service {
namespace {

namespace fs = std::filesystem;
namespace hooks = platform::sys::hooks;
using platform::sys::Call;

class ImportCrashTest : public LibraryFixture {
protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        // No watcher thread may hold a lock (SQLite's among them) when a child is forked.
        ASSERT_TRUE(service->clear_runtime_folder_access());
        ASSERT_TRUE(service->join_retired_watcher_workers());
    }

    // Every entry of the library outside "Staging" and "Library Data", with its size.
    std::set<std::string> outside_staging() {
        std::set<std::string> entries;
        for (auto it = fs::recursive_directory_iterator(library); it != fs::recursive_directory_iterator();
             ++it) {
            std::string relative = fs::relative(it->path(), library).string();
            if (relative.starts_with("Staging") || relative.starts_with("Library Data")) {
                it.disable_recursion_pending();
                continue;
            }
            entries.insert(relative + (it->is_regular_file() ? ":" + std::to_string(it->file_size()) : ""));
        }
        return entries;
    }
    std::vector<fs::path> staging_folders() {
        std::vector<fs::path> folders;
        for (const auto& entry : fs::directory_iterator(library + "/Staging"))
            if (staging::staging_name(entry.path())) folders.push_back(entry.path());
        return folders;
    }
    std::function<Result<models::ChangePlan>()> prepare;

    int calls_of(Call call) {
        hooks::ScopedHooks scoped;
        hooks::start_recording();
        auto plan = prepare();
        EXPECT_TRUE(plan) << plan.error().message();
        int count = 0;
        for (const auto& record : hooks::recorded_calls()) count += record.call == call;
        return count;
    }

    void end_before_each_rename_and_flush();
};

TEST_F(ImportCrashTest, LocalImportEndedBeforeEachRenameAndFlush) {
    make_skill(library + "/Incoming/x", "x");
    testing::write_file(library + "/Incoming/x/notes.md", "notes\n");
    prepare = [&] { return service->prepare_local_import(library + "/Incoming/x"); };
    end_before_each_rename_and_flush();
}

TEST_F(ImportCrashTest, UrlImportEndedBeforeEachRenameAndFlush) {
    testing::FakeGithub fake;
    testing::GithubAtFake pointed(fake);
    testing::GithubRoute route;
    route.body = staging::lint_archive();
    fake.set_route("codeload.github.com", "/acme/tools/tar.gz/refs/heads/main", route);
    prepare = [&] {
        return service->prepare_url_import("https://github.com/acme/tools/tree/main/skills/lint");
    };
    end_before_each_rename_and_flush();
}

void ImportCrashTest::end_before_each_rename_and_flush() {
    for (Call call : {Call::renameat2, Call::fsync}) {
        const int total = calls_of(call);
        ASSERT_GT(total, 0);
        for (int nth = 1; nth <= total; ++nth) {
            SCOPED_TRACE(std::string(platform::sys::call_name(call)) + " " + std::to_string(nth));
            testing::run_sql_script(library + "/Library Data/quenmarrow.sqlite",
                                    "DELETE FROM change_plans; DELETE FROM staging_manifests;");
            for (const auto& folder : staging_folders()) fs::remove_all(folder);
            const auto before = outside_staging();
            auto end = testing::run_in_child([&] {
                hooks::reset();
                hooks::exit_before_call({call, ""}, nth, 99);
                return prepare() ? 0 : 1;
            });
            EXPECT_EQ(end.code, 99) << end.describe();
            EXPECT_EQ(outside_staging(), before);
            auto plans = rows("SELECT status, operations_json FROM change_plans");
            auto manifests = rows("SELECT name FROM staging_manifests");
            if (!plans.empty()) {
                ASSERT_EQ(plans.size(), 1u);
                EXPECT_TRUE(plans[0].starts_with("prepared|"));
                ASSERT_EQ(staging_folders().size(), 1u);
                EXPECT_EQ(manifests, std::vector<std::string>{staging_folders()[0].filename().string()});
                continue;
            }
            // No plan: each staging folder goes by its records, or is reported once.
            for (const auto& folder : staging_folders()) staging::discard_staging(library, folder);
            for (const auto& folder : staging_folders()) {
                auto leftovers = rows(
                    "SELECT COUNT(*) FROM review_items WHERE kind='rollback_conflict' AND "
                    "details_json LIKE '%" +
                    folder.filename().string() + "%'");
                EXPECT_EQ(leftovers, std::vector<std::string>{"1"}) << folder;
            }
        }
    }
}

}  // namespace
}  // namespace quenmarrow::service
