// The checks of recovery paths, one row per sentence they can fail with.
#include "recovery/path_validation.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace quenmarrow::recovery {
namespace {

// Reduces a result to one string, so a table row can expect either "ok" or the exact sentence of
// the error.
std::string outcome(const Result<void>& result) { return result ? "ok" : result.error().message(); }

// Lays out a small library with real folders, links and a plain file, so that each check can be
// met by a path that fails it for one reason.
class RecoveryPaths : public ::testing::Test {
protected:
    testing::TempDir dir;
    // Members are initialized in the order they are declared, so dir must stay above root, and
    // root above transactions.
    std::filesystem::path root = dir / "library";
    std::filesystem::path transactions = root / "Staging/Transactions";

    void SetUp() override {
        std::filesystem::create_directories(transactions / "plan-1");
        std::filesystem::create_directories(root / "Skills/skill-1/content/inner");
        std::filesystem::create_directories(root / "Skills/skill-2");
        // The content of skill-2 is a link to the real content of skill-1. It resolves to a
        // managed folder and must still be refused as a link target.
        std::filesystem::create_directory_symlink(root / "Skills/skill-1/content",
                                                  root / "Skills/skill-2/content");
        std::filesystem::create_directory_symlink(transactions / "plan-1", transactions / "linked");
        // A second spelling of the whole library through a link, for paths that look right
        // component by component but are not canonical.
        std::filesystem::create_directory_symlink(root, dir / "library-link");
        std::filesystem::create_directories(root / "Skills/real");
        // Stands directly in Skills like a skill folder, but is a link to its neighbour "real".
        std::filesystem::create_directory_symlink(root / "Skills/real", root / "Skills/via-link");
        testing::write_file(transactions / "file", "");
    }
};

TEST_F(RecoveryPaths, TransactionFolder) {
    const struct {
        // The root is a column of its own for the last row, where root and folder both go through
        // the link. With the real root, that folder would already fail as outside staging.
        std::filesystem::path root, folder;
        std::string expected;
    } cases[] = {
        {root, transactions / "plan-1", "ok"},
        {root, transactions / "plan-1/", "ok"},
        {root, root / "Staging/plan-1", "Recovery transaction is outside library staging"},
        {root, "/", "Recovery transaction is outside library staging"},
        {root, transactions / "plan\xff", "Recovery transaction has an invalid name"},
        {root, transactions / "bad name", "Invalid identifier"},
        {root, transactions / "absent", "No such file or directory (os error 2)"},
        {root, transactions / "linked", "Recovery transaction is not a regular directory"},
        {root, transactions / "file", "Recovery transaction is not a regular directory"},
        {dir / "library-link", dir / "library-link/Staging/Transactions/plan-1",
         "Recovery transaction is not canonical"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.native());
        // The rows also fix the order of the checks: a name that is not valid UTF-8 fails before
        // the identifier rule sees it, and a missing folder gives the system's own error. A
        // trailing slash on plan-1 is accepted.
        EXPECT_EQ(outcome(validate_recovery_container(c.root, c.folder)), c.expected);
    }
}

TEST_F(RecoveryPaths, JournalOriginal) {
    const std::filesystem::path agents = dir / "agents";
    // Creates the parent but not agents/skill. An original may be missing, as it is for
    // Skills/new/content, which is also accepted.
    std::filesystem::create_directories(agents);
    // Entries are matched as whole paths: agents/skill does not open up its sibling agents/other.
    // The library root passes only while it is listed here.
    const std::set<std::filesystem::path> authorized = {agents / "skill", root};
    const std::string outside = "Recovery original is outside the current authorized paths";
    const struct {
        std::filesystem::path path;
        std::set<std::filesystem::path> authorized;
        std::string expected;
    } cases[] = {
        {root / "Skills/skill-1/content", {}, "ok"},
        {root / "Skills/new/content", {}, "ok"},
        {agents / "skill", authorized, "ok"},
        {agents / "other", authorized, outside},
        {root, {}, outside},
        {root, authorized, "ok"},
        {root / "Skills/via-link/content", {}, outside},
        {"relative/path", {}, "Recovery original must be an absolute canonical path"},
        {root / "Skills/./x", {}, "Recovery original must be an absolute canonical path"},
        {root / "Skills/../x", {}, "Recovery original must be an absolute canonical path"},
        {"/", {}, "Recovery original has no parent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.native());
        // A skill's content path needs no entry in the set, but Skills/via-link/content is refused
        // because the skill folder is a link. Dots are refused even where they would resolve
        // inside the library, as in Skills/./x.
        EXPECT_EQ(outcome(validate_recovery_original(root, c.path, c.authorized)), c.expected);
    }
}

// A link may point at exactly Skills, a skill id and "content". One level more or less, or another
// last name, is refused as outside.
TEST_F(RecoveryPaths, LinkTarget) {
    const std::string outside = "Recovery symlink target is outside managed skill content";
    const std::pair<std::filesystem::path, std::string> cases[] = {
        {root / "Skills/skill-1/content", "ok"},
        {root / "Skills/skill-1/content/inner", outside},
        {root / "Skills/skill-1", outside},
        {root / "Skills/skill-1/other", outside},
        {root / "Other/skill-1/content", outside},
        {root / "Skills/bad id/content", "Invalid identifier"},
        {root / "Skills/bad\xff/content", "Recovery symlink target has an invalid skill id"},
        {root / "Skills/skill-2/content",
         "Recovery symlink target must be a real managed skill content directory"},
        {root / "Skills/missing/content",
         "Recovery symlink target must be a real managed skill content directory"},
        {"Skills/skill-1/content", "Recovery symlink target must be an absolute canonical path"},
        {root / "Skills/../Skills/skill-1/content",
         "Recovery symlink target must be an absolute canonical path"},
        {dir / "library-link/Skills/skill-1/content",
         "Recovery symlink target escaped managed skill content"},
    };
    for (const auto& [target, expected] : cases) {
        SCOPED_TRACE(target.native());
        // Targets spelled through library-link are checked against the root spelled the same way.
        // They then match by name, and the failure comes from resolving the path, with the
        // "escaped" sentence.
        const auto library = target.native().starts_with(dir / "library-link")
                                 ? std::filesystem::path(dir / "library-link")
                                 : root;
        EXPECT_EQ(outcome(validate_recovery_link_target(library, target)), expected);
    }
}

// None of these staging folders exist, so the rows marked "ok" show that the path is judged by its
// spelling alone.
TEST_F(RecoveryPaths, StagedContent) {
    // A lowercase version 4 UUID. The rows vary it: 9e8f changed to ce8f still passes, while 4c5b
    // changed to 1c5b fails, and so does the uppercase form.
    const std::string u = "0b7f6c1e-3a2d-4c5b-9e8f-1a2b3c4d5e6f";
    const std::string invalid = "Plan contains an invalid staging path";
    const std::pair<std::filesystem::path, std::string> cases[] = {
        {root / "Staging" / u / "content", "ok"},
        {root / "Staging/0b7f6c1e-3a2d-4c5b-ce8f-1a2b3c4d5e6f/content", "ok"},
        {root / "Staging" / u / "other", invalid},
        {root / "Staging/Quarantine/content", invalid},
        {root / "Staging/Transactions/content", invalid},
        {root / "Staging/Pending/content", invalid},
        {root / "Staging/revision-" / u / "content", invalid},
        {root / "Staging/0B7F6C1E-3A2D-4C5B-9E8F-1A2B3C4D5E6F/content", invalid},
        {root / "Staging/0b7f6c1e-3a2d-1c5b-9e8f-1a2b3c4d5e6f/content", invalid},
        {root / "Other" / u / "content", invalid},
        {root / "Staging/Transactions" / u / "content", invalid},
        {root / "Staging/bad\xff/content", "Invalid staging directory"},
        {"content", "Invalid staged content path"},
    };
    for (const auto& [path, expected] : cases) {
        SCOPED_TRACE(path.native());
        // The folder must stand directly in Staging: with "revision-" or Transactions as a level
        // in between, the same UUID is refused. A name that is not valid UTF-8 and a path without
        // a parent have sentences of their own.
        EXPECT_EQ(outcome(validate_staging_content_path(root, path)), expected);
    }
}

}  // namespace
}  // namespace quenmarrow::recovery
