// The private, hashed copy of a transaction's database backup: made beside the
// backup after its identity and hash were checked against the anchors, loaded
// into memory once, and removed again whatever happens.
#pragma once

#include <filesystem>
#include <string>

#include "database/library_database.h"
#include "error/core_error.h"
#include "fsops/identity.h"
#include "platform/sys/unique_fd.h"

namespace quenmarrow::plans {

class BackupCopy {
public:
    static Result<BackupCopy> make(const database::LibraryDatabase& database,
                                   const std::filesystem::path& transaction_folder);
    // Consumes the copy; a copy that changed refuses the backup.
    static Result<database::LibraryDatabase> load(BackupCopy copy, const database::LibraryDatabase& database,
                                                  const std::filesystem::path& backup);

    BackupCopy(BackupCopy&&) noexcept = default;
    BackupCopy& operator=(BackupCopy&&) noexcept = delete;
    ~BackupCopy();

    const std::filesystem::path& path() const { return path_; }
    const std::string& sha256() const { return sha256_; }

private:
    BackupCopy(std::string name, std::filesystem::path path, std::string sha256, fsops::PathIdentity identity,
               platform::sys::UniqueFd folder)
        : name_(std::move(name)),
          path_(std::move(path)),
          sha256_(std::move(sha256)),
          identity_(identity),
          folder_(std::move(folder)) {}

    std::string name_;
    std::filesystem::path path_;
    std::string sha256_;
    fsops::PathIdentity identity_;
    platform::sys::UniqueFd folder_;
};

}  // namespace quenmarrow::plans
