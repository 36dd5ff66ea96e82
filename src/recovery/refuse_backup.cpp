// The review of a refused backup is opened by the containment code; here the
// path is refused and the blocking error made.
#include "recovery/refuse_backup.h"

#include "recovery/refused_paths.h"

namespace quenmarrow::recovery {

CoreError refuse_backup(const std::filesystem::path&, const std::filesystem::path& backup) {
    refuse_record(backup);
    return CoreError(std::string(kBackupRefusedSummary));
}

}  // namespace quenmarrow::recovery
