// Copying one regular file into a held folder: the new name is created
// exclusively (O_EXCL, no link followed), filled, flushed to disk and only then
// given the source's permission bits (masked with 0777: a copy never carries
// setuid, setgid or sticky bits). A failed copy leaves the partial file in place.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "error/core_error.h"
#include "fsops/identity.h"
#include "platform/sys/unique_fd.h"

namespace quenmarrow::common {
class Sha256;
}

namespace quenmarrow::fsops {

// The permission bits a copy is given.
inline constexpr mode_t kCopiedModeBits = 0777;

// Takes `source` and closes it in every case; `source_display` names it in messages.
Result<PathIdentity> copy_open_file_at(platform::sys::UniqueFd source, int dir_fd, std::string_view name,
                                       const std::filesystem::path& source_display);
// A saved file copied to a new name; the folder is not flushed.
Result<PathIdentity> restore_file_into(const std::filesystem::path& saved, const std::filesystem::path& destination);

// The first half of a copy: the new file created and filled, its write-back
// started, not yet flushed and still at mode 0600. `mode` is what it is to get
// once it is flushed; `size` is the number of bytes copied.
struct WrittenCopy {
    platform::sys::UniqueFd fd;
    PathIdentity identity;
    mode_t mode;
    std::uint64_t size = 0;
};
// With `digest`, every byte written also goes through it.
Result<WrittenCopy> write_copy_at(platform::sys::UniqueFd source, int dir_fd, std::string_view name,
                                  const std::filesystem::path& source_display, common::Sha256* digest = nullptr);

}  // namespace quenmarrow::fsops
