// A service with a library and one confirmed agent folder, and a stored
// revision of a hashed folder: what the service benchmarks start from.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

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
    std::filesystem::create_directories(agent);
    if (!configured->configure_library(base + "/library") ||
        !configured->configure_agent_folder("claude", agent) || !configured->confirm_agent_folders())
        return nullptr;
    return configured;
}

// The skill's current revision becomes the manifest's content.
inline bool commit_revision_of(database::LibraryDatabase& db, const std::string& skill_id,
                               const std::string& title, const fsops::ContentManifest& manifest) {
    database::RevisionCommit commit{skill_id,
                                    title,
                                    std::nullopt,
                                    "Publisher",
                                    manifest.content_hash,
                                    fsops::manifest_compact_json(manifest),
                                    service::now(),
                                    manifest.file_count,
                                    manifest.total_bytes};
    return static_cast<bool>(database::commit_revision(db, commit));
}

}  // namespace quenmarrow::bench
