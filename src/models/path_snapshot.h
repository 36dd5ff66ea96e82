// What a confirmed plan saved about each path it changes (PathSnapshot) and
// what it means to leave there (SnapshotIntent). Snapshots are written the same
// way pretty in "recovery.json" and compact in the anchors row.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"

namespace quenmarrow::models {

struct SnapshotIntent {
    std::optional<std::string> intended_hash{};
    std::optional<std::filesystem::path> intended_symlink_target{};
    std::optional<std::string> intended_skill_id{};
    std::optional<std::string> intended_kind{};

    bool operator==(const SnapshotIntent&) const = default;
};

// One entry a backup copy created: [path relative to the copy, identity token, is a folder].
struct BackupEntry {
    std::string relative_path{};
    std::string identity{};
    bool is_dir = false;

    bool operator==(const BackupEntry&) const = default;
};

struct PathSnapshot {
    std::string original{};
    std::string kind{};  // "absent", "file", "directory" or "symlink"; not checked by the reader
    std::vector<BackupEntry> backup_entries{};
    std::optional<std::string> backup{};
    std::optional<std::string> link_target{};
    std::optional<std::string> intended_hash{};
    std::optional<std::string> intended_symlink_target{};
    std::optional<std::string> intended_skill_id{};
    std::optional<std::string> intended_kind{};
    std::optional<std::string> backup_fingerprint{};

    // Copies the intent's four fields (the link target as text, invalid UTF-8 replaced).
    void set_intent(const SnapshotIntent& intent);

    bool operator==(const PathSnapshot&) const = default;
};

namespace detail {

constexpr auto kBackupEntryRecord =
    json::record("BackupEntry", json::field("path", &BackupEntry::relative_path),
                 json::field("identity", &BackupEntry::identity), json::field("isDir", &BackupEntry::is_dir));

// Written and read as a three-element array only.
struct BackupEntryForm {
    std::string expected() const { return kBackupEntryRecord.expected(); }
    json::Read<BackupEntry> read(const json::Buffered& node) const {
        if (!node.is_array())
            return std::unexpected(node.error(json::invalid_type(node.describe(), expected())));
        return kBackupEntryRecord.read(node);
    }
    template <class J>
    J write(const BackupEntry& entry) const {
        J row = J::array();
        row.push_back(entry.relative_path);
        row.push_back(entry.identity);
        row.push_back(entry.is_dir);
        return row;
    }
};

}  // namespace detail

constexpr detail::BackupEntryForm json_form(json::Tag<BackupEntry>) { return {}; }

constexpr auto json_form(json::Tag<PathSnapshot>) {
    using S = PathSnapshot;
    return json::record("PathSnapshot", json::field("original", &S::original), json::field("kind", &S::kind),
                        json::field("backup", &S::backup), json::field("linkTarget", &S::link_target),
                        json::field("intendedHash", &S::intended_hash),
                        json::field("intendedSymlinkTarget", &S::intended_symlink_target),
                        json::field("intendedSkillId", &S::intended_skill_id),
                        json::field("intendedKind", &S::intended_kind),
                        json::omitted("backupFingerprint", &S::backup_fingerprint),
                        json::omitted("backupEntries", &S::backup_entries))
        .objects_only();
}

}  // namespace quenmarrow::models
