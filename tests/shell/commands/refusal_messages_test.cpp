// Refusals a user can act on, through the real commands: each answers its
// code, field and whole sentence, and nothing on disk changes. The read-only
// folder and the full disk need root (chattr, a private tmpfs mount); without
// it they are skipped with the reason printed.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "commands_fixture.h"

namespace quenmarrow::shell {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Tree = std::map<std::string, std::string>;

constexpr std::string_view kImportSource =
    "Quenmarrow imports only from the library's Incoming folder or a confirmed agent folder. Move the skill folder "
    "there, then import it again.";
constexpr std::string_view kLinked =
    "This folder is reached through a symbolic link. Choose the real folder it points to, then try again.";

// Every entry below `root` with its kind and bytes, links not followed.
Tree tree_of(const std::string& root) {
    Tree tree;
    if (!fs::exists(fs::symlink_status(root))) return tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const auto relative = it->path().lexically_relative(root).generic_string();
        const auto status = it->symlink_status();
        if (fs::is_symlink(status))
            tree[relative] = "-> " + fs::read_symlink(it->path()).native();
        else if (fs::is_directory(status))
            tree[relative] = "<dir>";
        else
            tree[relative] = testing::read_file(it->path());
    }
    return tree;
}

// The error object of an envelope, or the envelope itself when it is no error.
json error_of(const std::string& envelope) {
    const json parsed = json::parse(envelope);
    return parsed.value("ok", true) ? parsed : parsed["error"];
}

json expected_error(std::string_view code, std::string_view message, std::optional<std::string> field) {
    json error{{"code", code}, {"message", message}, {"recoverable", true}};
    if (field) error["field"] = *field;
    return error;
}

class Refusals : public CommandsFixture {
protected:
    std::string skill;

    void SetUp() override {
        CommandsFixture::SetUp();
        share_cloud();
        skill = import_skill("alpha");
    }
    // The library's skills and revisions, the agent folder and the staging areas' names.
    Tree disk() {
        Tree all;
        for (const auto& [path, what] : tree_of(h.dir.path())) {
            if (path.starts_with("library/Library Data") || path.starts_with("config")) continue;
            all[path] = what;
        }
        return all;
    }
    std::string prepare_placement() {
        const json plan = value_of(h.call(
            "prepare_placement",
            json{{"skillId", skill}, {"targets", {{{"kind", "agent"}, {"agentId", "claude"}}}}}.dump()));
        EXPECT_TRUE(plan.contains("id")) << plan;
        return plan.value("id", "");
    }
    std::string confirm(const std::string& plan_id) {
        h.dialogs->queue_confirm(true);
        return h.call("confirm_change_plan", json{{"planId", plan_id}}.dump());
    }
    std::string pick_import(const std::string& folder) {
        h.dialogs->queue_folder(fs::path(folder));
        return h.call("choose_local_skill_import");
    }
    std::string plan_status(const std::string& plan_id) {
        return rows("SELECT status FROM change_plans WHERE id = '" + plan_id + "'").at(0);
    }
};

TEST_F(Refusals, ImportFromOutsideIncomingAndTheAgentFolders) {
    for (const auto& source : {h.dir / "elsewhere/beta", h.library + "/Notes/beta"}) {
        testing::make_dirs(source);
        testing::write_file(source + "/SKILL.md", "---\nname: beta\n---\nBody\n");
        const Tree before = disk();
        EXPECT_EQ(error_of(pick_import(source)), expected_error("VALIDATION", kImportSource, "source")) << source;
        EXPECT_EQ(disk(), before) << source;
    }
}

TEST_F(Refusals, AnAgentFolderChosenThroughALink) {
    testing::make_dirs(h.dir / "real-codex");
    fs::create_directory_symlink(h.dir / "real-codex", h.dir / "codex-link");
    const Tree before = disk();
    h.dialogs->queue_folder(fs::path(h.dir / "codex-link"));
    EXPECT_EQ(error_of(h.call("choose_agent_folder", R"({"agentId":"codex"})")),
              expected_error("VALIDATION", kLinked, "path"));
    EXPECT_EQ(disk(), before);
}

TEST_F(Refusals, AnAgentFolderReplacedByALinkAfterItWasConfirmed) {
    const std::string plan = prepare_placement();
    fs::rename(agent, h.dir / "moved-claude");
    testing::make_dirs(h.dir / "other");
    fs::create_directory_symlink(h.dir / "other", agent);
    const Tree before = disk();
    EXPECT_EQ(error_of(confirm(plan)),
              expected_error("VALIDATION", "Confirm the agent folders in Settings, then try again.", "path"));
    EXPECT_EQ(disk(), before);
}

TEST_F(Refusals, TheSamePlanConfirmedFromTwoWindowsAtOnce) {
    testing::CommandHarness other(shell::command_table(), {.dialog_service = nullptr, .share_service = false});
    other.state->manage(service::QuenmarrowService::create(h.settings_path, h.manager));
    other.state->manage(make_auth(false));
    const std::string plan = prepare_placement();
    h.dialogs->queue_confirm(true);
    other.dialogs->queue_confirm(true);
    const std::string args = json{{"planId", plan}}.dump();
    auto first = h.send("confirm_change_plan", args);
    auto second = other.send("confirm_change_plan", args);
    std::vector<json> answers = {error_of(testing::CommandHarness::wait(first)),
                                 error_of(testing::CommandHarness::wait(second))};
    const auto stale = expected_error(
        "PLAN_STALE", "This plan was already confirmed or cancelled, perhaps in another window. Review a fresh plan.",
        std::nullopt);
    const auto applied = std::ranges::count_if(answers, [](const json& a) { return a.value("ok", false); });
    EXPECT_EQ(applied, 1) << answers[0] << answers[1];
    EXPECT_EQ(std::ranges::count(answers, stale), 1) << answers[0] << answers[1];
    EXPECT_EQ(plan_status(plan), "completed");
    const Tree once = disk();
    EXPECT_EQ(error_of(confirm(plan)), stale);
    EXPECT_EQ(disk(), once);
}

TEST_F(Refusals, AReadOnlyAgentFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "chattr +i needs root; this test runs as uid " << ::geteuid();
    const std::string plan = prepare_placement();
    if (std::system(("chattr +i '" + agent + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "the file system of " << agent << " does not take chattr +i";
    const Tree before = disk();
    const std::string answer = confirm(plan);
    ASSERT_EQ(std::system(("chattr -i '" + agent + "'").c_str()), 0);
    EXPECT_EQ(error_of(answer),
              expected_error("PERMISSION",
                             "The system does not allow Quenmarrow to change that folder. Make it writable, then "
                             "try again.",
                             std::nullopt));
    EXPECT_EQ(disk(), before);
}

// Runs `check` in a child in a mount namespace of its own; its report, empty when every check held.
std::string in_private_mounts(const std::function<std::string()>& check) {
    int ends[2];
    if (::pipe(ends) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        std::string report;
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            report = "skip: no private mount namespace";
        else
            report = check();
        (void)!::write(ends[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(ends[1]);
    std::string report;
    char buffer[4096];
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) report.append(buffer, std::size_t(n));
    ::close(ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status)) return "the child ended by signal " + std::to_string(WTERMSIG(status));
    return report;
}

TEST(RefusalsOnAFullDisk, NothingChangesAndTheMessageSaysTheDiskIsFull) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root; this test runs as uid " << ::geteuid();
    testing::TempDir mount_point;
    const std::string report = in_private_mounts([&]() -> std::string {
        if (::mount("tmpfs", mount_point.path().c_str(), "tmpfs", 0, "size=48m") != 0)
            return "skip: the tmpfs could not be mounted";
        ::setenv("TMPDIR", mount_point.path().c_str(), 1);
        ::setenv("HOME", mount_point.path().c_str(), 1);
        std::string failures;
        {
            testing::CommandHarness h;
            h.state->manage(make_auth(false));
            auto note = [&](const std::string& what) { failures += what + "\n"; };
            h.choose_library();
            const std::string agent = h.dir / "agents/claude";
            testing::make_dirs(agent);
            if (!h.service->configure_agent_folder("claude", agent) || !h.service->confirm_agent_folders())
                return "the agent folder was not configured";
            (void)h.service->clear_runtime_folder_access();
            (void)h.service->join_retired_watcher_workers();
            const std::string source = h.library + "/Incoming/alpha";
            testing::make_dirs(source);
            testing::write_file(source + "/SKILL.md", "---\nname: alpha\n---\nBody\n");
            testing::write_file(source + "/data.bin", std::string(2 << 20, 'x'));
            auto imported = h.service->prepare_local_import(source);
            if (!imported) return "the import was not prepared: " + imported.error().message();
            models::PublisherInput publisher;
            publisher.display_name = "Acme";
            auto saved_publisher = h.service->save_publisher(publisher);
            if (!saved_publisher) return "no publisher: " + saved_publisher.error().message();
            models::SkillMetadataInput metadata;
            metadata.skill_id = std::get<models::CommitImport>(imported->operations.at(0)).skill_id;
            metadata.display_name = "alpha";
            metadata.publisher_id = saved_publisher->id;
            if (!h.service->save_skill_metadata(metadata) || !h.service->confirm_plan(imported->id))
                return "the import was not confirmed";
            const json prepared = json::parse(h.call(
                "prepare_placement",
                json{{"skillId", metadata.skill_id}, {"targets", {{{"kind", "agent"}, {"agentId", "claude"}}}}}
                    .dump()));
            if (!prepared.value("ok", false)) return "the placement was not prepared: " + prepared.dump();
            // A file of the test's own takes the space but 1 MiB: room for the journal, none for the copy.
            {
                struct statvfs disk_space {};
                if (::statvfs(mount_point.path().c_str(), &disk_space) != 0) return "no statvfs";
                const auto free_bytes = std::uint64_t(disk_space.f_bavail) * disk_space.f_frsize;
                std::FILE* filler = std::fopen((mount_point.path() + "/filler").c_str(), "wb");
                const std::string block(1 << 16, 'f');
                for (std::uint64_t written = 0; written + (1 << 20) < free_bytes; written += block.size())
                    if (std::fwrite(block.data(), 1, block.size(), filler) != block.size()) break;
                std::fclose(filler);
            }
            Tree before = tree_of(h.dir.path());
            h.dialogs->queue_confirm(true);
            const json answer = error_of(
                h.call("confirm_change_plan", json{{"planId", prepared["value"]["id"]}}.dump()));
            const json expected = expected_error(
                "FILESYSTEM", "The disk is full, so nothing was changed. Free some space, then try again.",
                std::nullopt);
            if (answer != expected) note("answered " + answer.dump());
            std::error_code ignored;
            fs::remove(mount_point.path() + "/filler", ignored);
            // The failed plan's journal and scratch wait for the next recovery pass, which needs the space back.
            if (!h.service->recover_interrupted_plans()) note("the recovery pass failed");
            Tree after = tree_of(h.dir.path());
            for (auto* tree : {&after, &before})
                std::erase_if(*tree, [](const auto& entry) {
                    return entry.first.starts_with("library/Library Data") || entry.first.starts_with("library/Staging");
                });
            for (const auto& [path, what] : after)
                if (!before.contains(path) || before.at(path) != what) note("changed or new: " + path);
            for (const auto& [path, what] : before)
                if (!after.contains(path)) note("gone: " + path);
            if (!fs::is_empty(h.library + "/Staging/Transactions")) note("the journal was not retired");
        }
        return failures;
    });
    if (report.starts_with("skip: ")) GTEST_SKIP() << report.substr(6);
    EXPECT_EQ(report, "");
}

}  // namespace
}  // namespace quenmarrow::shell
