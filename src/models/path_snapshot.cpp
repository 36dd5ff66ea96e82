// The intent's link target is stored as text.
#include "models/path_snapshot.h"

#include "common/utf8.h"

namespace quenmarrow::models {

void PathSnapshot::set_intent(const SnapshotIntent& intent) {
    intended_hash = intent.intended_hash;
    intended_symlink_target = std::nullopt;
    if (intent.intended_symlink_target)
        intended_symlink_target = common::to_lossy_utf8(intent.intended_symlink_target->native());
    intended_skill_id = intent.intended_skill_id;
    intended_kind = intent.intended_kind;
}

}  // namespace quenmarrow::models
