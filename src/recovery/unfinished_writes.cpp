/*
 * Clears out temporaries that interrupted writes left in a folder. The path form opens the folder
 * and hands its descriptor on; names are then filtered by pattern and by file type before removal.
 * Neither form reports failure to its caller.
 */
#include "recovery/unfinished_writes.h"

#include <fcntl.h>

#include "fsops/identity.h"
#include "fsops/open_dir.h"
#include "fsops/unlink_bound.h"
#include "plans/generated_names.h"
#include "platform/sys/sys.h"

namespace quenmarrow::recovery {

bool is_write_temp_name(std::string_view name) {
    constexpr std::string_view kWriteMarker = ".quenmarrow-write-";
    if (!name.starts_with('.')) return false;
    const std::string_view rest = name.substr(1);
    // The last marker is taken, so a record name that contains the marker itself still splits
    // correctly. A split at 0 would mean an empty name and is refused.
    const auto split = rest.rfind(kWriteMarker);
    if (split == std::string_view::npos || split == 0) return false;
    return plans::is_canonical_uuid(rest.substr(split + kWriteMarker.size()));
}

void discard_unfinished_writes_at(int dir_fd, const std::filesystem::path& folder) {
    auto names = fsops::child_names(dir_fd);
    if (!names) return;
    for (const auto& name : *names) {
        if (!is_write_temp_name(name)) continue;
        auto st = platform::sys::fstatat(dir_fd, name, AT_SYMLINK_NOFOLLOW);
        // The identity from the look just above goes along with the removal, tying it to the file
        // that was checked and not merely to its name.
        if (st && S_ISREG(st->st_mode))
            (void)fsops::unlink_bound(dir_fd, name, fsops::identity_of(*st), false, folder / name);
    }
}

void discard_unfinished_writes(const std::filesystem::path& folder) {
    if (auto opened = fsops::open_dir_nofollow(folder)) discard_unfinished_writes_at(opened->fd.get(), folder);
}

}  // namespace quenmarrow::recovery
