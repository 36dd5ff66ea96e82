// The folder-chooser commands with scripted dialogs over a real temporary
// library. The isolated test mode is an environment variable, so those cases
// run in a child process each.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "models/domain_error_dto.h"
#include "shell/thread_probe.h"
#include "support/command_harness.h"

namespace quenmarrow::shell {
namespace {

using testing::CommandHarness;

// Sends the folder-chooser commands with dialogs answered from a queue, where an empty queue
// counts as a cancelled chooser, and compares the answers as text with the events and files left
// behind. The cases for the isolated test mode build their harness inside a forked child, so the
// variable they set stays there. The last tests use the thread probe and a chooser that is held
// open to show that an open dialog does not block the sync commands. Tests that choose again rely
// on the library or project chosen before.
constexpr std::string_view kDisabled =
    R"({"code":"VALIDATION","message":"Native folder pickers are disabled in isolated test mode. Use fixture )"
    R"(drag-and-drop.","field":"source","recoverable":true})";

// Builds the whole error answer expected for a service message, so a test can compare the full
// text and not just the code.
std::string mapped(std::string_view message) {
    return CommandHarness::error(models::domain_error_text(command_error(message)));
}

struct Chooser {
    const char* name;
    const char* args;
    const char* title;
};
constexpr Chooser kChoosers[] = {
    {"choose_library", "{}", "Choose Quenmarrow Library Folder"},
    {"choose_agent_folder", R"({"agentId":"codex"})", "Choose Agent Skills Folder"},
    {"add_project", "{}", "Choose Project Folder"},
    {"choose_local_skill_import", "{}", "Choose a Skill Folder"},
};

// Runs `check` in a forked child with QUENMARROW_TEST_MODE set to `mode`
// (unset when null); the child's report is empty when every check held.
std::string in_child(const char* mode, const std::function<std::string()>& check) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return "no pipe";
    // Only the calling thread lives on in the child, so check has to create the harness, with its
    // threads, after the fork.
    pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_ends[0]);
        if (mode)
            ::setenv("QUENMARROW_TEST_MODE", mode, 1);
        else
            ::unsetenv("QUENMARROW_TEST_MODE");
        // The report goes back through the pipe, and the child then leaves by _exit, which skips
        // exit handlers and the output buffers copied from the parent, so no test output appears
        // twice.
        const std::string report = check();
        (void)!::write(pipe_ends[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(pipe_ends[1]);
    std::string report;
    char buffer[4096];
    // The read ends once no write end is open, which is why the parent closed its own above.
    // Reading comes before waitpid because a child blocked on a full pipe would never exit.
    for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) report.append(buffer, n);
    ::close(pipe_ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that crashed before writing leaves an empty report, which would pass for success
    // without this addition.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) report += " (the child did not end cleanly)";
    return report;
}

TEST(FolderPickerCommands, TheIsolatedTestModeIsExactlyTheTextOne) {
    for (const Chooser& chooser : kChoosers) {
        const std::string refused = in_child("1", [&] {
            CommandHarness h;
            std::string report;
            const auto answer = h.call(chooser.name, chooser.args);
            if (answer != CommandHarness::error(kDisabled)) report += answer;
            // The refusal has to come before the chooser opens, so a correct answer alone is not
            // enough.
            if (!h.dialogs->shown().empty()) report += " a dialog was shown";
            return report;
        });
        EXPECT_EQ(refused, "") << chooser.name;
        // These are near misses of the text 1, and the null stands for an unset variable. The cast
        // gives the null the same pointer type as the strings, without which the list's type could
        // not be deduced.
        for (const char* mode : {"true", "01", "", " 1", static_cast<const char*>(nullptr)}) {
            const std::string shown = in_child(mode, [&] {
                CommandHarness h;
                // No folder is queued, so the chooser is cancelled and the answer is ignored; what
                // counts is that it was shown once with its title.
                h.call(chooser.name, chooser.args);
                const auto dialogs = h.dialogs->shown();
                if (dialogs.size() != 1 || dialogs[0].kind != "folder" || dialogs[0].title != chooser.title)
                    return std::string("the chooser was not shown with its title");
                return std::string();
            });
            EXPECT_EQ(shown, "") << chooser.name << " with " << (mode ? mode : "no variable");
        }
    }
}

class FolderPickers : public ::testing::Test {
protected:
    // A value inherited from the surrounding environment could switch the choosers off.
    void SetUp() override { ::unsetenv("QUENMARROW_TEST_MODE"); }
    std::string folder(const std::string& relative) {
        testing::make_dirs(h.dir / relative);
        return h.dir / relative;
    }
    std::string staging_listing() const {
        std::string listing;
        const std::filesystem::path staging = h.library + "/Staging";
        // Before a library is chosen there is no Staging folder, and that gives the same empty
        // listing as an empty one.
        if (!std::filesystem::exists(staging)) return listing;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(staging))
            listing += entry.path().string() + "\n";
        return listing;
    }

    CommandHarness h;
};

TEST_F(FolderPickers, ChooseLibraryCancelledOrChosen) {
    const auto cancelled = h.call("choose_library");
    EXPECT_NE(cancelled.find(R"("status":"unconfigured")"), std::string::npos) << cancelled;
    // A cancelled chooser is answered with the current state, character for character, and not
    // with an error.
    EXPECT_EQ(cancelled, CommandHarness::ok(json::write_text(*h.service->app_state())));
    EXPECT_TRUE(h.sink->texts().empty());

    h.dialogs->queue_folder(std::filesystem::path(folder("library")));
    const auto chosen = h.call("choose_library");
    const auto events = h.sink->texts();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "inventory://changed");
    // The ordered form keeps the keys as they were sent, so dumping the state again can match the
    // answer's text; the plain json type would sort them.
    const auto payload = nlohmann::ordered_json::parse(events[0].second);
    EXPECT_EQ(payload["reason"], "library_configured");
    EXPECT_EQ(CommandHarness::ok(payload["state"].dump()), chosen);
    EXPECT_NE(chosen.find(R"("status":"ready")"), std::string::npos) << chosen;

    h.dialogs->queue_folder_error("The chosen folder is not a local folder");
    EXPECT_EQ(
        h.call("choose_library"),
        CommandHarness::error(
            R"({"code":"INTERNAL","message":"The native operation could not be completed safely.","recoverable":true})"));
    // The single event is the one from the successful choice above, so the failed dialog added
    // none. Its own message is replaced by the generic text.
    EXPECT_EQ(h.sink->texts().size(), 1u);
}

TEST_F(FolderPickers, AgentFoldersAndProjects) {
    h.choose_library();
    // An unsupported agent still shows the chooser; only a chosen folder is refused.
    const auto current = h.call("get_folder_configuration");
    EXPECT_EQ(h.call("choose_agent_folder", R"({"agentId":"windsurf"})"), current);
    h.dialogs->queue_folder(std::filesystem::path(folder("windsurf")));
    EXPECT_EQ(h.call("choose_agent_folder", R"({"agentId":"windsurf"})"), mapped("Unsupported agent"));
    EXPECT_EQ(h.dialogs->shown().size(), 2u);

    h.dialogs->queue_folder(std::filesystem::path(folder("codex-skills")));
    const auto configured = h.call("choose_agent_folder", R"({"agentId":"codex"})");
    // The slash binds before the plus, so the path is joined first and then set between the two
    // pieces of JSON.
    EXPECT_NE(configured.find(R"({"id":"codex","label":"Codex","path":")" + h.dir / "codex-skills" + "\"}"),
              std::string::npos)
        << configured;

    EXPECT_EQ(h.call("add_project"), CommandHarness::ok("[]"));
    h.dialogs->queue_folder(std::filesystem::path(folder("work")));
    const auto added = h.call("add_project");
    EXPECT_NE(added.find(R"("name":"work")"), std::string::npos) << added;
    // This is the folder added just before. The list is read again afterwards to show that the
    // refused second attempt left it unchanged.
    h.dialogs->queue_folder(std::filesystem::path(h.dir / "work"));
    EXPECT_EQ(h.call("add_project"), mapped("This project folder was already added"));
    EXPECT_EQ(h.call("list_projects"), added);
    EXPECT_TRUE(h.sink->texts().empty());
}

TEST_F(FolderPickers, LocalSkillImportCancelledOrOutsideTheAllowedFolders) {
    h.choose_library();
    const std::string before = staging_listing();
    EXPECT_EQ(h.call("choose_local_skill_import"), CommandHarness::ok("null"));
    const std::string outside = folder("elsewhere/skill");
    // The skill file is well formed, so the refusal is due to where the folder lies and not to its
    // contents.
    testing::write_file(outside + "/SKILL.md", "---\nname: skill\ndescription: A skill.\n---\nBody\n");
    h.dialogs->queue_folder(std::filesystem::path(outside));
    const auto refused = h.call("choose_local_skill_import");
    EXPECT_TRUE(refused.starts_with(R"({"ok":false,"error":{"code":)")) << refused;
    // The listing is recursive, so even a partly copied file left behind by the refused import
    // would show.
    EXPECT_EQ(staging_listing(), before);
    EXPECT_TRUE(h.sink->texts().empty());
}

TEST_F(FolderPickers, ASkillCopiedIntoANewLibrarysIncomingIsImported) {
    h.dialogs->queue_folder(std::filesystem::path(folder("library")));
    ASSERT_TRUE(h.call("choose_library").starts_with(R"({"ok":true)"));
    const std::string incoming = h.library + "/Incoming";
    // Choosing the library has to create Incoming itself, since the test makes just the skill's
    // folder inside it.
    ASSERT_TRUE(std::filesystem::is_directory(incoming));
    testing::make_dirs(incoming + "/pdf-tools");
    testing::write_file(incoming + "/pdf-tools/SKILL.md", "---\nname: pdf-tools\ndescription: A skill.\n---\nBody\n");
    h.dialogs->queue_folder(std::filesystem::path(incoming + "/pdf-tools"));
    const auto prepared = nlohmann::json::parse(h.call("choose_local_skill_import"));
    ASSERT_TRUE(prepared["ok"]) << prepared;
    EXPECT_EQ(prepared["value"]["kind"], "import");
    EXPECT_EQ(prepared["value"]["status"], "prepared");
}

// A chooser that stays open until the test lets it answer.
class HeldDialogs final : public platform::dialogs::DialogService {
public:
    Result<std::optional<std::filesystem::path>> pick_folder(const std::string&) override {
        // The test is told that the chooser is open before this thread blocks. A promise can be
        // set once, so an object of this class serves a single pick.
        opened.set_value();
        release.get_future().wait();
        // An empty path means the chooser was cancelled, so the command finishes without choosing
        // a library.
        return std::optional<std::filesystem::path>();
    }
    bool confirm(const std::string&, const std::string&) override { return false; }
    std::promise<void> opened, release;
};

// The thread on which the answer of the last call was written, and the one that read it.
std::pair<std::thread::id, std::thread::id> read_and_written() {
    std::thread::id read, written;
    // A later entry replaces an earlier one of the same stage. A stage that was not recorded keeps
    // the default id, which belongs to no thread. The reading thread comes first in the returned
    // pair.
    for (const auto& [stage, thread] : probe::take()) {
        if (stage == "parse") read = thread;
        if (stage == "write") written = thread;
    }
    return {read, written};
}

TEST(FolderPickerThreads, SyncOnTheCommandWorkerTasksOnThePool) {
    CommandHarness h;
    // Takes out what was recorded so far, so that the next reading reflects this test's own calls.
    probe::take();
    h.call("get_app_state");
    const auto [worker, sync_answer] = read_and_written();
    // A sync command is read and answered on one thread, and that id then serves as the command
    // worker's in the checks below.
    EXPECT_EQ(sync_answer, worker);
    EXPECT_NE(sync_answer, std::this_thread::get_id());
    h.call("choose_library");
    // A task row's call is read on the task that runs it, not on the command worker.
    const auto [reader, task_answer] = read_and_written();
    EXPECT_NE(reader, worker);
    EXPECT_NE(reader, std::this_thread::get_id());
    EXPECT_NE(task_answer, worker);
    EXPECT_NE(task_answer, std::this_thread::get_id());
    // A write that was never recorded would leave the default id, which differs from both threads
    // above and would pass those checks.
    EXPECT_NE(task_answer, std::thread::id());
}

TEST(FolderPickerThreads, SyncCommandsAnswerWhileAChooserIsOpen) {
    auto held = std::make_shared<HeldDialogs>();
    CommandHarness h(command_table(), {.dialog_service = held});
    auto chooser = h.send("choose_library");
    // Without this wait the next call could run before the chooser is open and would prove
    // nothing.
    held->opened.get_future().wait();
    EXPECT_TRUE(h.call("get_app_state").starts_with(R"({"ok":true,"value":{"library":)"));
    // A wait of zero just looks at the future: the chooser's call must still be unanswered after
    // the sync call has been answered.
    EXPECT_EQ(chooser.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    // The chooser's thread stays blocked until this is set, so it has to come before the wait for
    // its answer.
    held->release.set_value();
    EXPECT_TRUE(CommandHarness::wait(chooser).starts_with(R"({"ok":true,"value":{"library":)"));
}

}  // namespace
}  // namespace quenmarrow::shell
