// LibraryExecutionFileLock: the exclusive whole-file advisory lock on
// "Library Data/plan-execution.lock", which orders library mutations across
// processes. The descriptor is close-on-exec, so a child never keeps the lock;
// dropping the lock unlocks (failures ignored) and closes. Nothing is read or written.
#pragma once

#include <filesystem>

#include "error/core_error.h"
#include "platform/sys/unique_fd.h"

namespace quenmarrow::service {

class LibraryExecutionFileLock {
public:
    // Waits without a time limit while another holder keeps the lock.
    static Result<LibraryExecutionFileLock> acquire(const std::filesystem::path& library_root);
    LibraryExecutionFileLock(LibraryExecutionFileLock&&) noexcept = default;
    LibraryExecutionFileLock& operator=(LibraryExecutionFileLock&&) noexcept = default;
    ~LibraryExecutionFileLock();

private:
    explicit LibraryExecutionFileLock(platform::sys::UniqueFd fd) : fd_(std::move(fd)) {}
    platform::sys::UniqueFd fd_;
};

}  // namespace quenmarrow::service
