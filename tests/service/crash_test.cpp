// Killed in forked children: a settings write ends with the old or the new
// file at every system call and at random moments; a library choice killed
// before its rename keeps the old file; an added project killed before its
// settings write behaves as a project of a library chosen again.
#include <random>

#include "database/projects.h"
#include "platform/sys/hooks.h"
#include "service/projects.h"
#include "service_fixture.h"
#include "support/crash_harness.h"

namespace quenmarrow::service {
namespace {

namespace hooks = platform::sys::hooks;
using platform::sys::Call;

// A recorded call as a rule can match it again: generated temporary names cut off.
std::string stable_detail(const std::string& detail) {
    const auto at = detail.find(".tmp-");
    return at == std::string::npos ? detail : detail.substr(0, at + 5);
}

class Crashes : public ServiceFixture {
protected:
    void SetUp() override {
        choose_library();
        // The watcher thread's calls would be recorded too, and a forked child never makes them;
        // nor may it hold a lock when a child is forked.
        ASSERT_TRUE(service->clear_runtime_folder_access());
        ASSERT_TRUE(service->join_retired_watcher_workers());
    }
    SettingsChange toggle() {
        return [](models::Settings& s) -> Result<void> {
            s.auto_update = !s.auto_update;
            return {};
        };
    }
    void restore(const std::string& text) {
        std::filesystem::remove(settings_path);
        testing::write_file(settings_path, text);
    }
};

TEST_F(Crashes, SettingsWriteKilledAtEverySeamCallAndAtRandom) {
    const std::string old_text = settings_text();
    std::vector<hooks::CallRecord> calls;
    {
        hooks::ScopedHooks scoped;
        hooks::start_recording();
        ASSERT_TRUE(service->update_settings(toggle()));
        calls = hooks::recorded_calls();
    }
    const std::string new_text = settings_text();
    ASSERT_NE(new_text, old_text);
    ASSERT_GT(calls.size(), 5u);
    for (size_t k = 0; k < calls.size(); ++k) {
        restore(old_text);
        const std::string match = stable_detail(calls[k].detail);
        int nth = 0;
        for (size_t j = 0; j <= k; ++j)
            if (calls[j].call == calls[k].call && calls[j].detail.find(match) != std::string::npos) ++nth;
        auto end = testing::run_in_child([&] {
            hooks::exit_before_call({calls[k].call, match}, nth, 9);
            (void)service->update_settings(toggle());
            return 0;
        });
        const std::string after = settings_text();
        EXPECT_TRUE(after == old_text || after == new_text) << k << " " << calls[k].detail;
        EXPECT_EQ(end.code, 9) << k << " " << calls[k].detail;
    }
    std::mt19937 random(19);
    const int rounds = testing::crash_iterations(100);
    for (int i = 0; i < rounds; ++i) {
        (void)testing::run_in_child_killed_after(
            [&] {
                (void)service->update_settings(toggle());
                return 0;
            },
            std::chrono::microseconds(random() % 3000));
        const std::string after = settings_text();
        EXPECT_TRUE(after == old_text || after == new_text) << i;
    }
    // Stray temporary files from the killed writers block nothing.
    const std::string before = settings_text();
    ASSERT_TRUE(service->update_settings(toggle()));
    EXPECT_NE(settings_text(), before);
}

TEST_F(Crashes, LibraryChoiceKilledBeforeItsRenameKeepsTheOldFile) {
    const std::string old_text = settings_text();
    const std::string second = dir / "second";
    auto end = testing::run_in_child([&] {
        hooks::exit_before_call({Call::renameat, "settings.json"}, 1, 9);
        (void)service->configure_library(second);
        return 0;
    });
    EXPECT_EQ(end.code, 9);
    EXPECT_EQ(settings_text(), old_text);
    testing::write_file(second + "/.quenmarrow-write-test-0b7c4a8e-0000-4000-8000-000000000000",
                        "quenmarrow");
    auto chosen = service->configure_library(second);
    ASSERT_TRUE(chosen) << chosen.error().message();
    EXPECT_EQ(service->read_settings().value()->library_root, second);
}

TEST_F(Crashes, ProjectKilledBetweenInsertAndSettingsWrite) {
    const std::string work = folder("work");
    auto end = testing::run_in_child([&] {
        hooks::exit_before_call({Call::openat, "/.tmp-"}, 1, 9);
        (void)service->add_project(work);
        return 0;
    });
    EXPECT_EQ(end.code, 9);
    auto listed = service->projects();
    ASSERT_TRUE(listed && listed->size() == 1u);
    const std::string id = listed->front().id;
    ASSERT_TRUE(service->set_project_agents(id, {"claude"}));
    auto settings = service->read_settings().value().value();
    auto db = database::LibraryDatabase::open(library).value();
    EXPECT_EQ(outcome(project_agent_directory(library, settings.project_folders, db, id, "claude")),
              "Add the project folder again so Quenmarrow can use it");
    EXPECT_EQ(outcome(service->add_project(work)), "This project folder was already added");
    ASSERT_TRUE(service->remove_project(id));
    auto again = service->add_project(work);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(again->size(), 1u);
}

}  // namespace
}  // namespace quenmarrow::service
