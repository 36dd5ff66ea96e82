// The examination half of the inventory scan: every entry of the confirmed
// agent folders is inspected, validated and hashed here, before the scan's
// transaction begins, so no write lock is held while folders are read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "database/library_database.h"
#include "error/core_error.h"
#include "fsops/content_manifest.h"

namespace quenmarrow::service {

struct InventoryLocation {
    std::string agent_id;
    std::filesystem::path path;
    std::string scope = "configured";
};

// One entry that the recording step writes.
struct ExaminedEntry {
    enum class Kind { DirectFolder, LibraryLink, SourceIssue, ManagedCopy };
    Kind kind = Kind::DirectFolder;
    std::string agent_id;
    std::string path_text;  // the entry's path, invalid UTF-8 replaced
    std::string name;       // the entry's file name
    std::optional<std::string> link_skill_id;
    fsops::ContentManifest manifest;
};

struct Examination {
    std::vector<ExaminedEntry> entries;
    std::vector<std::string> warnings;
};

// Walks the locations in order. An error that ends the scan leaves what was
// examined before it in `examination`.
Result<void> examine_locations(const database::LibraryDatabase& db, const std::filesystem::path& library_root,
                               const std::vector<InventoryLocation>& locations, Examination& examination);

}  // namespace quenmarrow::service
