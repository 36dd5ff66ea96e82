// The application itself, started in the isolated test mode on a library whose
// interrupted change cannot be recovered: setup fails, the line is printed on
// standard error and the process ends with status 1 (no dialog in this mode).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "database/library_database.h"
#include "platform/bookmarks/record_bookmarks.h"
#include "recovery/refuse_backup.h"
#include "service/quenmarrow_service.h"
#include "service/shared_operations.h"
#include "support/temp_dir.h"

namespace quenmarrow::shell::window {
namespace {

// A default Exit, `ended` false and status -1, stands for a run that gave no exit code: the log
// could not be opened, the deadline passed or a signal ended the child.
struct Exit {
    bool ended = false;
    int status = -1;
};

// Runs the built application with `env` added; stderr goes to `errors`.
Exit run_application(const std::vector<std::string>& env, const std::string& errors) {
    const std::string binary = std::string(QM_APPLICATION);
    // Everything the child needs is made before the fork: it only redirects and execs.
    std::vector<std::string> texts(env);
    // The caller's entries come first and the inherited environment follows, so a name present in
    // both is listed twice, the caller's value ahead.
    for (char** entry = environ; *entry != nullptr; ++entry) texts.emplace_back(*entry);
    std::vector<char*> envp;
    // Pointers are taken only once `texts` has stopped growing; a later reallocation could move
    // the strings and leave them dangling.
    for (auto& text : texts) envp.push_back(text.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(binary.c_str()), nullptr};
    // The descriptor itself closes at exec, while the copy that dup2 puts on standard error does
    // not carry that flag and stays open in the application.
    const int out = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        // _exit skips the exit handlers and stdio buffers copied from the test process. The codes
        // 120 and 121 tell a failed redirect from a failed exec, and neither can pass for the
        // expected 1.
        if (::dup2(out, STDERR_FILENO) < 0) ::_exit(120);
        ::execve(binary.c_str(), argv, envp.data());
        ::_exit(121);
    }
    ::close(out);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    // WNOHANG answers 0 while the child runs, so this polls every 20 ms. After 60 seconds the
    // child is killed and reaped, and the run counts as not ended.
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return {};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!WIFEXITED(status)) return {};
    return {true, WEXITSTATUS(status)};
}

TEST(StartupFailure, UnrecoverableChangeEndsTheApplicationWithStatusOne) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
    const std::string binary = std::string(QM_APPLICATION);
    ASSERT_EQ(::access(binary.c_str(), X_OK), 0) << binary << " is not built";

    testing::TempDir dir;
    const std::string root = dir / "root";
    const std::string library = root + "/library";
    testing::make_dirs(root + "/config");
    ::chmod(root.c_str(), 0700);
    // The same 64 characters go into the marker file in the root and into the child's environment.
    const std::string nonce(64, '5');
    testing::write_file(root + "/.quenmarrow-test-root", nonce);
    {
        // The inner block ends the lifetime of the service and the database handle before the
        // application is started on the same library.
        auto service = service::QuenmarrowService::create(
            root + "/config/settings.json",
            std::make_shared<service::FolderAccessManager>(
                false, std::make_shared<platform::bookmarks::RecordBookmarkProvider>()));
        auto chosen = service->configure_library(library);
        ASSERT_TRUE(chosen) << chosen.error().message();
        ASSERT_TRUE(service->clear_runtime_folder_access());
        ASSERT_TRUE(service->join_retired_watcher_workers());
        // Operations started, the folder gone, the database not restored: recovery must refuse.
        auto database = database::LibraryDatabase::open(library).value();
        auto plan = database.create_plan("restore", {}, service::now()).value();
        ASSERT_TRUE(database.claim_prepared_plan(plan.id, service::now()));
        ASSERT_TRUE(database.put_transaction_anchors(
            {.plan_id = plan.id, .root_identity = "1:1", .started_operations = 1}));
    }

    const std::string errors = dir / "stderr.txt";
    const auto end =
        run_application({"QUENMARROW_TEST_MODE=1", "QUENMARROW_TEST_ROOT=" + root,
                         "QUENMARROW_TEST_PARENT=" + dir.path(), "QUENMARROW_TEST_NONCE=" + nonce},
                        errors);
    const auto printed = testing::read_file(errors);
    ASSERT_TRUE(end.ended) << "the application did not end by itself\n" << printed;
    EXPECT_EQ(end.status, 1) << printed;
    const std::string line = "Failed to setup app: " + std::string(recovery::kBackupRefusedSummary) + "\n";
    // Checks the constant's own wording; the search below compares with the constant and would
    // follow any change to it.
    EXPECT_TRUE(
        line.starts_with("Failed to setup app: Quenmarrow cannot finish recovering an interrupted change: "));
    EXPECT_NE(printed.find(line), std::string::npos) << printed;
}

}  // namespace
}  // namespace quenmarrow::shell::window
