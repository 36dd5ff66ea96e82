// The settings file: reads of every kind of file (one table), the written form
// and its modes, the shared helpers, and concurrent changes that must all land.
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <map>
#include <thread>

#include "service/shared_operations.h"
#include "service/supported_agents.h"
#include "service_fixture.h"

namespace quenmarrow::service {
namespace {

// Exercises the settings file through the service: what each kind of file reads as, what gets
// written back, and whether concurrent changes all survive. Most tests write raw text, call the
// service, and compare the returned settings with the text on disk. A changed inode number serves
// as proof that the file was replaced, and an unchanged one that nothing was written; 0 means that
// the file could not be examined. The shared identifier, placement and agent helpers are checked
// here as well.
ino_t inode_of(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

std::string settings_with(const std::string& library, const std::string& rest) {
    return "{\"libraryRoot\": \"" + library + "\"" + rest + "}";
}

using SettingsRead = ServiceFixture;

TEST_F(SettingsRead, NoFileReadsAsNoneAndWritesNothing) {
    auto read = service->read_settings();
    ASSERT_TRUE(read);
    // The read itself succeeds and holds no settings, which keeps a missing file apart from an
    // unreadable one.
    EXPECT_FALSE(*read);
    EXPECT_EQ(outcome(service->require_library()), "Choose a Quenmarrow Library first");
    EXPECT_EQ(outcome(service->set_auto_update(false)), "Choose a Quenmarrow Library first");
    // Neither the read nor the two refused calls create even the folder of the settings file.
    EXPECT_FALSE(std::filesystem::exists(dir / "config"));
}

// A file without the key counts as onboarded, unlike the one that choosing a library creates,
// which stores false. The first read adds the key by replacing the file; the second finds it there
// and leaves the inode as it was.
TEST_F(SettingsRead, MissingOnboardingKeyIsWrittenOnce) {
    folder("library");
    write_settings(settings_with(library, ""));
    const ino_t before = inode_of(settings_path);
    auto read = service->read_settings();
    ASSERT_TRUE(read && *read);
    EXPECT_TRUE((*read)->onboarding_completed);
    const ino_t written = inode_of(settings_path);
    EXPECT_NE(written, before);
    EXPECT_NE(settings_text().find("\"onboardingCompleted\": true"), std::string::npos);
    ASSERT_TRUE(service->read_settings());
    EXPECT_EQ(inode_of(settings_path), written);
}

// The first case has an existing folder under the id `zed`, the second has a known agent whose
// folder was deleted. The read succeeds both times, but the confirmation turns false in the result
// and in the file.
TEST_F(SettingsRead, UnusableConfirmationIsDropped) {
    folder("library");
    const std::string claude = folder("agents/claude");
    const std::string gone = folder("agents/gone");
    std::filesystem::remove(gone);
    const std::string cases[] = {
        R"(, "agentFolders": {"zed": ")" + claude +
            R"("}, "foldersConfirmed": true, "onboardingCompleted": true)",
        R"(, "agentFolders": {"claude": ")" + gone +
            R"("}, "foldersConfirmed": true, "onboardingCompleted": true)",
    };
    for (const auto& rest : cases) {
        write_settings(settings_with(library, rest));
        auto read = service->read_settings();
        ASSERT_TRUE(read && *read) << outcome(read);
        EXPECT_FALSE((*read)->folders_confirmed) << rest;
        EXPECT_NE(settings_text().find("\"foldersConfirmed\": false"), std::string::npos) << rest;
    }
}

// A refused file must not be repaired or rewritten, so that its content is still there for the
// user to correct.
TEST_F(SettingsRead, RefusedFilesStayByteIdentical) {
    folder("library");
    struct Case {
        std::string name;
        std::string text;  // empty: made below
        std::string message;
    };
    // One byte more than 16 MiB.
    const std::string big(16 * 1024 * 1024 + 1, ' ');
    // Columns count from 1 and point at the last character of the offending part. In the first
    // case `"autoUpdate": true, ` takes 20 characters and the second key 12 more, which gives
    // column 32. The number in "too large" is 2^64, one above the largest u64. The text after the
    // NUL shows that the file is parsed by its length and not as a C string.
    const Case cases[] = {
        {"duplicate", settings_with(library, ",\n\"autoUpdate\": true, \"autoUpdate\": false"),
         "duplicate field `autoUpdate` at line 2 column 32"},
        {"null boolean", settings_with(library, ",\n\"autoUpdate\": null"),
         "invalid type: null, expected a boolean at line 2 column 18"},
        {"negative", settings_with(library, ",\n\"autoUpdateIntervalMinutes\": -1"),
         "invalid value: integer `-1`, expected u64 at line 2 column 31"},
        {"too large", settings_with(library, ",\n\"autoUpdateIntervalMinutes\": 18446744073709551616"),
         "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 2 column 49"},
        {"no root", R"({"autoUpdate": true})", "missing field `libraryRoot` at line 1 column 20"},
        {"array", R"(["/l"])", "invalid type: sequence, expected struct Settings at line 1 column 6"},
        {"after a NUL", std::string(R"({"libraryRoot":"/l"})") + '\0' + "garbage",
         "trailing characters at line 1 column 21"},
        {"unknown key twice", settings_with(library, ",\n\"extra\": 1, \"extra\": 2"),
         "duplicate field `extra` at line 2 column 19"},
        {"big", big, "The file is larger than Quenmarrow will read: " + settings_path},
    };
    for (const auto& c : cases) {
        write_settings(c.text);
        auto read = service->read_settings();
        ASSERT_FALSE(read) << c.name;
        EXPECT_EQ(read.error().message(), c.message) << c.name;
        EXPECT_EQ(outcome(service->require_library()), c.message) << c.name;
        // Compared inside EXPECT_TRUE, so a failure does not print the text, which is over 16 MiB
        // in one case.
        EXPECT_TRUE(settings_text() == c.text) << c.name;
    }
    // mkfifo fails on an existing path, so the last refused file is removed first. Opening a FIFO
    // for reading normally waits for a writer, so the reader has to refuse it without waiting.
    std::filesystem::remove(settings_path);
    ASSERT_EQ(::mkfifo(settings_path.c_str(), 0600), 0);
    EXPECT_EQ(outcome(service->read_settings()), "The record is not a regular file; it was not read.");
    std::filesystem::remove(settings_path);
    // The target would be acceptable settings by itself, so the refusal is due to the link. It
    // also lacks the onboarding key, which a read through the link would have added.
    const std::string target = dir / "config/real.json";
    testing::write_file(target, settings_with(library, ""));
    std::filesystem::create_symlink(target, settings_path);
    EXPECT_EQ(outcome(service->read_settings()), "Too many levels of symbolic links (os error 40)");
    EXPECT_EQ(testing::read_file(target), settings_with(library, ""));
}

TEST_F(SettingsRead, IntervalIsClampedWhereUsedAndKeptInTheFile) {
    folder("library");
    // Stored 0 is used as 1 and stored 5000 as 1440. The change of another setting rewrites the
    // file, and the number there stays what it was.
    for (auto [stored, used] : {std::pair{0, 1}, std::pair{5000, 1440}}) {
        write_settings(settings_with(
            library,
            R"(, "onboardingCompleted": true, "autoUpdateIntervalMinutes": )" + std::to_string(stored)));
        auto configuration = service->set_auto_update(false);
        ASSERT_TRUE(configuration) << configuration.error().message();
        EXPECT_EQ(configuration->auto_update_interval_minutes, static_cast<std::uint64_t>(used));
        EXPECT_NE(settings_text().find("\"autoUpdateIntervalMinutes\": " + std::to_string(stored)),
                  std::string::npos);
    }
}

TEST_F(SettingsRead, UnknownKeyIsReadAndDroppedByTheNextWrite) {
    folder("library");
    // The onboarding key is included because its absence would make the read write the file, which
    // would drop the unknown key too early.
    write_settings(settings_with(library, R"(, "onboardingCompleted": true, "futureKey": [1, 2])"));
    ASSERT_TRUE(service->read_settings());
    EXPECT_NE(settings_text().find("futureKey"), std::string::npos);
    ASSERT_TRUE(service->set_auto_update(false));
    EXPECT_EQ(settings_text().find("futureKey"), std::string::npos);
}

using SettingsFile = ServiceFixture;

TEST_F(SettingsFile, GoldenFormAndPrivateModes) {
    // The folder exists beforehand with wider permissions, so the 0700 below shows that a write
    // narrows an existing folder too.
    testing::make_dirs(dir / "config");
    ::chmod((dir / "config").c_str(), 0755);
    choose_library();
    // Fixes key order, indentation and the final newline. An empty agent map is still written,
    // while project folders and bookmarks are left out when there are none.
    EXPECT_EQ(settings_text(), "{\n  \"libraryRoot\": \"" + library +
                                   "\",\n  \"agentFolders\": {},\n  \"foldersConfirmed\": false,\n"
                                   "  \"onboardingCompleted\": false,\n  \"autoUpdate\": true,\n"
                                   "  \"autoUpdateIntervalMinutes\": 15\n}\n");
    struct stat info {};
    ASSERT_EQ(::stat(settings_path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((dir / "config").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    const std::string codex = folder("agents/codex");
    const std::string claude = folder("agents/claude");
    // Configured as codex and then claude, but expected in the file in the order of the ids, so
    // the text does not depend on the order of the calls.
    ASSERT_TRUE(service->configure_agent_folder("codex", codex));
    ASSERT_TRUE(service->configure_agent_folder("claude", claude));
    const std::string project = folder("work");
    auto added = service->add_project(project);
    ASSERT_TRUE(added) << added.error().message();
    const std::string id = added->front().id;
    EXPECT_EQ(settings_text(),
              "{\n  \"libraryRoot\": \"" + library + "\",\n  \"agentFolders\": {\n    \"claude\": \"" +
                  claude + "\",\n    \"codex\": \"" + codex +
                  "\"\n  },\n  \"foldersConfirmed\": false,\n  \"onboardingCompleted\": false,\n"
                  "  \"projectFolders\": {\n    \"" +
                  id + "\": {\n      \"path\": \"" + project +
                  "\"\n    }\n  },\n  \"autoUpdate\": true,\n  \"autoUpdateIntervalMinutes\": 15\n}\n");
}

TEST(SharedOperations, IdentifiersAndPlacementIds) {
    // Lengths from 1 to 100 pass, with letters, digits, '-' and '_' among the accepted characters.
    // The accented letter is written as its two UTF-8 bytes and is refused.
    const std::pair<std::string, bool> ids[] = {
        {"a", true},    {std::string(100, 'x'), true},  {"A-z_09", true},
        {"", false},    {std::string(101, 'x'), false}, {"a.b", false},
        {"a b", false}, {"caf\xc3\xa9", false},
    };
    for (const auto& [id, ok] : ids) {
        auto result = validate_identifier(id);
        EXPECT_EQ(bool(result), ok) << id;
        if (!result) {
            EXPECT_EQ(result.error().message(), "Invalid identifier");
        }
    }
    // echo -n /home/u/.claude/skills/demo | sha256sum
    EXPECT_EQ(placement_id("/home/u/.claude/skills/demo"), "placement-bf7dc49c7f76286259e8f9ab");
    // The path is hashed as given: a trailing slash gives another id, so callers have to agree on
    // one spelling of a path.
    EXPECT_NE(placement_id("/home/u/.claude/skills/demo/"), placement_id("/home/u/.claude/skills/demo"));
    // Agent ids are compared with their case; `claude` is the supported one.
    EXPECT_EQ(outcome(find_supported_agent("Claude")), "Unsupported agent");
    EXPECT_EQ(standard_agent_folder_path("muse").value(), "~/.config/muse/skills");
    // The offset is written out as "+00:00" and not as "Z".
    EXPECT_TRUE(now().ends_with("+00:00"));
}

using SettingsConcurrency = ServiceFixture;

// Each change reads the whole file and writes it back, so two that overlap could lose one entry.
// Eight threads run the calls and the final file must hold every project and agent.
TEST_F(SettingsConcurrency, EveryChangeThatSucceededIsInTheFinalFile) {
    choose_library();
    std::vector<std::string> projects;
    for (int i = 0; i < 40; ++i) projects.push_back(folder("projects/p" + std::to_string(i)));
    std::map<std::string, std::string> agents;
    for (const auto& agent : supported_agents())
        agents[std::string(agent.id)] = folder("agents/" + std::string(agent.id));
    std::vector<std::function<bool()>> calls;
    // The path is captured by value because the call runs after the loop variable is gone.
    for (const auto& path : projects) calls.push_back([&, path] { return bool(service->add_project(path)); });
    for (const auto& [id, path] : agents)
        calls.push_back([&, id, path] { return bool(service->configure_agent_folder(id, path)); });
    for (int i = 0; i < 5; ++i) calls.push_back([&] { return bool(service->set_auto_update(false)); });
    // Gives each index to exactly one thread. The list of calls is complete before the first
    // thread starts and is only read from then on.
    std::atomic<size_t> next{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (size_t i; (i = next++) < calls.size();)
                if (!calls[i]()) ++failures;
        });
    for (auto& thread : threads) thread.join();
    // Success of every call is checked first, because the comparisons below expect an entry for
    // each one.
    EXPECT_EQ(failures.load(), 0);
    auto settings = service->read_settings();
    ASSERT_TRUE(settings && *settings);
    EXPECT_EQ((*settings)->agent_folders, agents);
    EXPECT_EQ((*settings)->project_folders.size(), projects.size());
    // Automatic updates start as true in a new file, so false shows that these changes survived
    // the other writes too.
    EXPECT_FALSE((*settings)->auto_update);
}

}  // namespace
}  // namespace quenmarrow::service
