// Cloud revisions staged the way the download leaves them: files written into
// the "content" folder of a real staging area of the configured library, with
// the catalog fields that travel with the revision.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "fsops/hashing.h"
#include "models/cloud_import_source.h"
#include "service/quenmarrow_service.h"
#include "staging/cloud_import.h"
#include "staging/staging_area.h"
#include "support/temp_dir.h"

namespace quenmarrow::testing {

inline models::CloudImportSource cloud_source(std::string revision = "rev-2",
                                              std::optional<std::int64_t> version = 2,
                                              std::string cloud_skill = "cs-1",
                                              std::string organization = "org-1") {
    models::CloudImportSource source;
    source.organization_id = std::move(organization);
    source.organization_name = "Acme";
    source.cloud_skill_id = std::move(cloud_skill);
    source.slug = "pdf-tools";
    source.cloud_revision_id = std::move(revision);
    source.cloud_revision_version = version;
    return source;
}

// `files` are written below `written` (a fresh folder), then copied into a new area's "content".
inline staging::StagedCloudSkill stage_cloud_download(service::QuenmarrowService& service,
                                                      const std::filesystem::path& written,
                                                      const std::map<std::string, std::string>& files,
                                                      models::CloudImportSource source) {
    for (const auto& [name, bytes] : files) {
        std::filesystem::create_directories((written / name).parent_path());
        write_file((written / name).native(), bytes);
    }
    auto area = service.new_staging_area();
    EXPECT_TRUE(area) << area.error().message();
    if (!area) return {};
    EXPECT_TRUE(area->copy_tree_as("content", written));
    staging::StagedCloudSkill staged;
    staged.source = std::move(source);
    staged.title = "PDF Tools";
    staged.publisher_name = "Acme";
    staged.description = "Reads PDFs";
    staged.content_path = area->path() / "content";
    staged.manifest = fsops::hash_directory(staged.content_path).value();
    return staged;
}

}  // namespace quenmarrow::testing
