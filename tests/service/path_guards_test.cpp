// The confined mode and the folder rules. Rows that change the environment run
// in a forked child, so the test process keeps its own environment.
#include "service/path_guards.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>

#include "platform/sys/hooks.h"
#include "service/folder_rules.h"
#include "support/crash_harness.h"
#include "support/temp_dir.h"

namespace quenmarrow::service {
namespace {

namespace hooks = platform::sys::hooks;

// The accepted nonce is 64 lowercase letters. The failing rows are cut from it: substr(1) leaves
// 63 characters, which is too short.
const std::string kNonce(64, 'a');

// A valid confinement root below a fresh parent, and the environment naming it.
struct Confinement {
    // Declared before root, because members are initialised in declaration order and root is built
    // from this path.
    testing::TempDir parent;
    std::string root = parent / "root";
    Confinement() {
        testing::make_dirs(root);
        ::chmod(root.c_str(), 0700);
        testing::write_file(root + "/.quenmarrow-test-root", kNonce + "\n");
    }
    // Changes the environment of the whole process, so it is called inside the forked child. HOME
    // is set to the parent because a root equal to HOME is refused.
    void enter() const {
        ::setenv("QUENMARROW_TEST_MODE", "1", 1);
        ::setenv("QUENMARROW_TEST_ROOT", root.c_str(), 1);
        ::setenv("QUENMARROW_TEST_PARENT", parent.path().c_str(), 1);
        ::setenv("QUENMARROW_TEST_NONCE", kNonce.c_str(), 1);
        ::setenv("HOME", parent.path().c_str(), 1);
    }
};

// Runs `check` in a child after `setup`; the child's exit status says whether the message matched.
void expect_in_child(const std::string& label, const std::function<std::string()>& check,
                     const std::string& message) {
    // The child fills its own copy of this string and the parent's stays empty. That is why the
    // child prints the mismatch itself, and the parent can report no more than the expected text.
    std::string got;
    auto end = testing::run_in_child([&] {
        got = check();
        if (got == message) return 0;
        std::fprintf(stderr, "%s: got \"%s\"\n", label.c_str(), got.c_str());
        return 1;
    });
    EXPECT_FALSE(end.killed) << label;
    EXPECT_EQ(end.code, 0) << label << ": expected \"" << message << "\"";
}

std::string text_of(const Result<void>& result) { return result ? "ok" : result.error().message(); }
// Folds three outcomes into one string: the error message, "off" when the call succeeds without a
// root, and "root " plus the path when confinement is on.
std::string root_outcome() {
    auto root = validated_test_root();
    if (!root) return root.error().message();
    return *root ? "root " + (*root)->native() : "off";
}

TEST(ConfinedMode, EnvironmentAndRootChecks) {
    // Each row gets a fresh root, since some change it on disk.
    using C = Confinement;
    // setup and check both run in the child, in that order. They take the Confinement as an
    // argument because the table is built before the row's root exists.
    struct Row {
        std::string label;
        std::function<void(C&)> setup;
        std::function<std::string(C&)> check;
        std::string message;
    };
    auto root_check = [](C&) { return root_outcome(); };
    auto outside = [](C& c) { return c.parent / "outside"; };
    const Row rows[] = {
        {"off",
         [](C&) {
             ::unsetenv("QUENMARROW_TEST_MODE");
             ::unsetenv("QUENMARROW_TEST_ROOT");
         },
         root_check, "off"},
        {"root without mode",
         [&](C& c) {
             // Starts from a complete environment and spoils one value. The text "true" does not
             // switch the mode on, so the root counts as set without it.
             c.enter();
             ::setenv("QUENMARROW_TEST_MODE", "true", 1);
         },
         root_check, "QUENMARROW_TEST_ROOT requires QUENMARROW_TEST_MODE=1"},
        {"no root",
         [&](C& c) {
             c.enter();
             ::unsetenv("QUENMARROW_TEST_ROOT");
         },
         root_check, "Test mode requires QUENMARROW_TEST_ROOT"},
        {"no parent",
         [&](C& c) {
             c.enter();
             ::unsetenv("QUENMARROW_TEST_PARENT");
         },
         root_check, "Test mode requires QUENMARROW_TEST_PARENT"},
        {"no nonce",
         [&](C& c) {
             c.enter();
             ::unsetenv("QUENMARROW_TEST_NONCE");
         },
         root_check, "Test mode requires QUENMARROW_TEST_NONCE"},
        {"short nonce",
         [&](C& c) {
             c.enter();
             ::setenv("QUENMARROW_TEST_NONCE", kNonce.substr(1).c_str(), 1);
         },
         root_check, "Test nonce is invalid"},
        {"nonce letter",
         [&](C& c) {
             // 63 letters plus g make the right length of 64, so the refusal comes from the
             // letter, which is no hexadecimal digit.
             c.enter();
             ::setenv("QUENMARROW_TEST_NONCE", (kNonce.substr(1) + "g").c_str(), 1);
         },
         root_check, "Test nonce is invalid"},
        {"upper nonce",
         [&](C& c) {
             // Capitals get past the format check, as the different message shows, and fail when
             // compared with the lowercase text in the marker.
             c.enter();
             ::setenv("QUENMARROW_TEST_NONCE", std::string(64, 'A').c_str(), 1);
         },
         root_check, "Test root marker is invalid"},
        {"linked root",
         [&](C& c) {
             c.enter();
             std::filesystem::create_directory_symlink(c.root, c.parent / "rootlink");
             ::setenv("QUENMARROW_TEST_ROOT", (c.parent / "rootlink").c_str(), 1);
         },
         root_check, "Test root and parent must not be symlinks"},
        {"mode 0755",
         [&](C& c) {
             c.enter();
             ::chmod(c.root.c_str(), 0755);
         },
         root_check, "Test root permissions must be 0700"},
        {"grandchild",
         [&](C& c) {
             // The root does lie below "/", but more than one level down, and the parent has to be
             // the directory directly above it.
             c.enter();
             ::setenv("QUENMARROW_TEST_PARENT", "/", 1);
         },
         root_check, "Test root must be a direct test-parent child"},
        {"marker missing",
         [&](C& c) {
             c.enter();
             std::filesystem::remove(c.root + "/.quenmarrow-test-root");
         },
         root_check, "No such file or directory (os error 2)"},
        {"marker link",
         [&](C& c) {
             c.enter();
             testing::write_file(c.parent / "m", kNonce);
             std::filesystem::remove(c.root + "/.quenmarrow-test-root");
             std::filesystem::create_symlink(c.parent / "m", c.root + "/.quenmarrow-test-root");
         },
         root_check, "Test root marker is invalid"},
        {"home",
         [&](C& c) {
             c.enter();
             ::setenv("HOME", c.root.c_str(), 1);
         },
         root_check, "Test root cannot be HOME"},
        {"valid", [&](C& c) { c.enter(); }, root_check, "valid root"},
        {"outside", [&](C& c) { c.enter(); }, [&](C& c) { return text_of(enforce_test_path(outside(c))); },
         "Test path is lexically outside QUENMARROW_TEST_ROOT"},
        {"traversal", [&](C& c) { c.enter(); },
         [&](C& c) { return text_of(enforce_test_path(c.root + "/inside/../x")); },
         "Test path is lexically outside QUENMARROW_TEST_ROOT"},
        {"through link", [&](C& c) { c.enter(); },
         [&](C& c) { return text_of(enforce_test_path(c.root + "/escape/x")); },
         "Test paths must not contain symlinks"},
        {"not yet there", [&](C& c) { c.enter(); },
         [&](C& c) { return text_of(enforce_test_path(c.root + "/inside/new/deeper")); }, "ok"},
        {"persisted outside", [&](C& c) { c.enter(); },
         [&](C& c) { return text_of(enforce_persisted_placement_path(outside(c) + "/x")); },
         "Persisted test path is lexically outside QUENMARROW_TEST_ROOT"},
        {"persisted link", [&](C& c) { c.enter(); },
         [&](C& c) { return text_of(enforce_persisted_placement_path(c.root + "/escape")); },
         "Persisted test path escaped QUENMARROW_TEST_ROOT"},
        {"agent folder outside", [&](C& c) { c.enter(); },
         [&](C& c) {
             // The directory exists and is a real one, so the confinement check is what refuses
             // it. The label does not appear in that message.
             auto r = validate_existing_directory(outside(c), "Agent folder");
             return r ? "ok" : r.error().message();
         },
         "Test path is lexically outside QUENMARROW_TEST_ROOT"},
    };
    for (const auto& row : rows) {
        C c;
        testing::make_dirs(outside(c));
        // Gives the row for inside/new/deeper an existing ancestor, while the two levels below it
        // stay missing.
        testing::make_dirs(c.root + "/inside");
        std::filesystem::create_directory_symlink(outside(c), c.root + "/escape");
        // The text "valid root" is a placeholder, because the table is written before the path is
        // known. For a root at /t/root the expected text becomes "root /t/root".
        const std::string message = row.message == "valid root" ? "root " + c.root : row.message;
        expect_in_child(
            row.label,
            [&] {
                row.setup(c);
                return row.check(c);
            },
            message);
    }
}

// enter is not called here: these functions are given the root as an argument or work without one,
// so they can run in the test process.
TEST(ConfinedMode, DirectChecks) {
    Confinement c;
    testing::make_dirs(c.root + "/a/b");
    std::filesystem::create_directory_symlink(c.root, c.parent / "rootlink");
    EXPECT_EQ(text_of(guard_path_against(c.parent / "rootlink", c.root + "/a")),
              "Test root must not be a symlink");
    EXPECT_EQ(text_of(reject_symlink_components(c.root, c.parent / "other")), "Test path escaped its root");
    EXPECT_EQ(text_of(reject_symlink_components(c.root, c.root + "/a/../b")),
              "Test path contains an invalid component");
    // Going up from a missing relative path ends with nothing left, and the current directory is
    // not used as an ancestor.
    auto relative = resolve_guarded_path("no-such-relative/child");
    ASSERT_FALSE(relative);
    EXPECT_EQ(relative.error().message(), "Test path has no existing ancestor");
    // The existing part up to a is resolved and the missing new/name is joined on again, so a path
    // can be checked before it is created.
    EXPECT_EQ(resolve_guarded_path(c.root + "/a/new/name").value(), c.root + "/a/new/name");
    EXPECT_EQ(resolve_guarded_path(c.root + "/a/../a").error().message(),
              "Test path contains parent traversal");
    EXPECT_EQ(text_of(guard_path_against(c.root, c.root + "/a/b")), "ok");

    // A link swapped in just before the path is resolved.
    const std::string outside = c.parent / "outside";
    // With b present here too, the swapped path still names an existing directory, now one outside
    // the root.
    testing::make_dirs(outside + "/b");
    hooks::ScopedHooks scoped;
    hooks::before_call({platform::sys::Call::realpath, "/a/b"}, 1, [&] {
        std::filesystem::rename(c.root + "/a", c.parent / "moved");
        std::filesystem::create_directory_symlink(outside, c.root + "/a");
    });
    // The link check has already passed when the swap happens, or its own message would appear.
    // The path then resolves to outside/b under the parent, and comparing that result with the
    // root catches the escape.
    EXPECT_EQ(text_of(guard_path_against(c.root, c.root + "/a/b")), "Test path escaped QUENMARROW_TEST_ROOT");
    // "Persisted test path has no parent" cannot be reached: a path inside a root
    // that is a direct child of its parent always has a parent inside that root.
}

TEST(FolderRules, OverlapAndDirectories) {
    EXPECT_TRUE(paths_overlap("/a/b", "/a/b"));
    EXPECT_TRUE(paths_overlap("/a/b", "/a/b/c"));
    EXPECT_TRUE(paths_overlap("/a/b/c", "/a/b/"));
    // /a/b is a text prefix of /a/bc, so this fails unless whole components are compared.
    EXPECT_FALSE(paths_overlap("/a/b", "/a/bc"));
    testing::TempDir dir;
    testing::make_dirs(dir / "x");
    EXPECT_EQ(validate_existing_directory(dir / "x/", "Project folder").value(), dir / "x");
    EXPECT_EQ(validate_existing_directory("x", "Project folder").error().message(),
              "Project folder must be an absolute directory without traversal");
    // Holds two conflicts at once: claude lies inside codex, and muse lies inside /lib. The first
    // call reports the library conflict, so that check comes ahead of the pairwise one.
    const AgentFolders nested = {{"codex", "/a/b"}, {"claude", "/a/b/c"}, {"muse", "/lib/x"}};
    EXPECT_EQ(text_of(reject_lexically_overlapping_agent_folders("/lib", nested)),
              "Agent folder for muse must not be the Quenmarrow Library or contain it");
    // With an unrelated library the nested pair is reported, and claude is named before codex
    // although the list starts with codex.
    EXPECT_EQ(
        text_of(reject_lexically_overlapping_agent_folders("/other", nested)),
        "Agent folders for claude and codex must not be the same directory or nested inside each other");
}

}  // namespace
}  // namespace quenmarrow::service
