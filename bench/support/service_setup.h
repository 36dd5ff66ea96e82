// A service with a library and one confirmed agent folder, and a stored
// revision of a hashed folder: what the service benchmarks start from.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "database/placements.h"
#include "database/skills.h"
#include "fsops/content_manifest.h"
#include "platform/bookmarks/record_bookmarks.h"
#include "service/quenmarrow_service.h"
#include "service/shared_operations.h"

namespace quenmarrow::bench {

// Settings in {base}/config, the library in {base}/library; none when a step fails.
inline std::shared_ptr<service::QuenmarrowService> configured_service(const std::string& base,
                                                                      const std::string& agent) {
    auto manager = std::make_shared<platform::bookmarks::FolderAccessManager>(
        false, std::make_shared<platform::bookmarks::RecordBookmarkProvider>());
    auto configured = service::QuenmarrowService::create(base + "/config/settings.json", manager);
    // The agent folder has to be on disk before it is configured and confirmed below.
    std::filesystem::create_directories(agent);
    // The steps run left to right and stop at the first failure: library, then agent folder, then
    // the confirmation, which comes last because it concerns the folder just configured.
    if (!configured->configure_library(base + "/library") ||
        !configured->configure_agent_folder("claude", agent) || !configured->confirm_agent_folders())
        return nullptr;
    return configured;
}

// The skill's current revision becomes the manifest's content.
inline bool commit_revision_of(database::LibraryDatabase& db, const std::string& skill_id,
                               const std::string& title, const fsops::ContentManifest& manifest) {
    // The fields are filled by position, so this order must follow the struct's. Hash, manifest
    // text, file count and byte total come from one manifest and therefore describe the same
    // content.
    database::RevisionCommit commit{skill_id,
                                    title,
                                    std::nullopt,
                                    "Publisher",
                                    manifest.content_hash,
                                    fsops::manifest_compact_json(manifest),
                                    service::now(),
                                    manifest.file_count,
                                    manifest.total_bytes};
    // Only success or failure is passed on; the error's details are dropped here.
    return static_cast<bool>(database::commit_revision(db, commit));
}

// `count` projects under {base}/projects, each with a healthy managed copy of
// the library copy in its claude folder; the copies' paths, none when a step fails.
inline std::optional<std::vector<std::string>> placed_project_copies(service::QuenmarrowService& service,
                                                                     const std::filesystem::path& library,
                                                                     const std::filesystem::path& base,
                                                                     const std::filesystem::path& library_copy,
                                                                     const std::string& skill_id,
                                                                     const std::string& content_hash, int count) {
    namespace fs = std::filesystem;
    std::vector<std::string> copies;
    for (int i = 0; i < count; ++i) {
        const fs::path project = base / "projects" / ("site-" + std::to_string(i));
        // The folder must exist before add_project is given it and before fs::canonical below,
        // which throws on a missing path.
        fs::create_directories(project);
        auto added = service.add_project(project);
        if (!added || added->empty()) return std::nullopt;
        std::string project_id;
        // The answer is a list, so the new project is found by its path. The comparison uses the
        // canonical form because base may run through a symbolic link. Without a match project_id
        // stays empty and the next check ends the call.
        for (const auto& known : *added)
            if (fs::path(known.path) == fs::canonical(project)) project_id = known.id;
        if (project_id.empty() || !service.set_project_agents(project_id, {"claude"})) return std::nullopt;
        // This one path is copied to, hashed into the placement id, stored in the placement and
        // returned. For skill "demo" and i = 2 it ends in projects/site-2/.claude/skills/demo.
        const fs::path copy = fs::canonical(project) / ".claude/skills" / skill_id;
        // Only the parent is made: the recursive copy creates the last folder itself, but fails
        // when the parent is missing.
        fs::create_directories(copy.parent_path());
        fs::copy(library_copy, copy, fs::copy_options::recursive);
        copies.push_back(copy.native());
        auto db = database::LibraryDatabase::open(library);
        // Healthy holds only if content_hash is the hash of library_copy's content; nothing here
        // computes it, so the caller must pass the matching one.
        models::Placement placement{service::placement_id(copy.native()),
                                    skill_id,
                                    "claude",
                                    "project",
                                    copy.native(),
                                    models::PlacementMode::ManagedCopy,
                                    models::PlacementStatus::Healthy,
                                    content_hash,
                                    project_id};
        // A failure at this point returns no paths, yet the projects, copies and placements of
        // earlier rounds stay in place.
        if (!db || !database::upsert_placement(*db, placement, service::now())) return std::nullopt;
    }
    return copies;
}

}  // namespace quenmarrow::bench
