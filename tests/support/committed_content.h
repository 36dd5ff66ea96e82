// A committed revision with its content on disk: the folder copied to
// "Revisions/{hash}/content" of the library and committed as the skill's
// current revision, the way an applied import leaves it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "database/skills.h"
#include "fsops/content_manifest.h"
#include "fsops/hashing.h"
#include "service/shared_operations.h"
#include "support/temp_dir.h"

namespace quenmarrow::testing {

// Answers the revision's content hash.
inline std::string commit_content(const std::string& library, const std::string& skill_id, const std::string& title,
                                  const std::string& source) {
    auto manifest = fsops::hash_directory(source);
    EXPECT_TRUE(manifest) << manifest.error().message();
    if (!manifest) return {};
    const std::string revision = library + "/Revisions/" + manifest->content_hash;
    if (!std::filesystem::exists(revision + "/content")) {
        make_dirs(revision);
        std::filesystem::copy(source, revision + "/content", std::filesystem::copy_options::recursive);
    }
    auto db = database::LibraryDatabase::open(library);
    EXPECT_TRUE(db) << db.error().message();
    if (!db) return {};
    database::RevisionCommit commit{skill_id,
                                    title,
                                    std::nullopt,
                                    "Publisher",
                                    manifest->content_hash,
                                    fsops::manifest_compact_json(*manifest),
                                    service::now(),
                                    manifest->file_count,
                                    manifest->total_bytes};
    EXPECT_TRUE(database::commit_revision(*db, commit));
    return manifest->content_hash;
}

// A folder of SKILL.md naming `skill_id` and one note, below `sources`, committed.
inline std::string commit_skill(const std::string& library, const std::string& sources, const std::string& skill_id,
                                const std::string& title, const std::string& note = "note") {
    const std::string folder = sources + "/" + skill_id + "-" + note;
    make_dirs(folder);
    write_file(folder + "/SKILL.md", "---\nname: " + skill_id + "\n---\nBody\n");
    write_file(folder + "/note.md", note);
    return commit_content(library, skill_id, title, folder);
}

}  // namespace quenmarrow::testing
