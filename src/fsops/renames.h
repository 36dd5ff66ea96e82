// The two flagged renames of the layer. There is never a fallback to the plain,
// replacing rename. Linux answers EINVAL both for a file system that lacks a
// flag and for ordinary causes (a folder moved into its own subfolder); only
// the first is reported as ENOSYS ("Function not implemented"), and which one
// it was is found by trying the flag once on the same file system with a
// probe file of our own.
#pragma once

#include <optional>
#include <string_view>

#include "fsops/identity.h"
#include "platform/sys/sys.h"

namespace quenmarrow::fsops {

// Fails with EEXIST when the destination exists.
platform::sys::SysResult<void> rename_noreplace(int from_dir, std::string_view from, int to_dir,
                                                std::string_view to);
// Swaps the two entries atomically; both must exist.
platform::sys::SysResult<void> rename_exchange(int from_dir, std::string_view from, int to_dir,
                                               std::string_view to);

// Whether the file system of the folder `dir_fd` takes the renameat2 flag:
// true or false when a probe file in that folder could tell, none otherwise.
std::optional<bool> rename_flag_works(int dir_fd, unsigned flag);

// Removes a write-probe file of ours that still has `identity`: a check and a
// plain unlink, for where the flagged renames the bound unlink needs are missing.
platform::sys::SysResult<void> drop_probe_file(int dir_fd, std::string_view name, const PathIdentity& identity);

}  // namespace quenmarrow::fsops
