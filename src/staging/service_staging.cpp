// The service's staging operations, for the configured library.
#include "service/quenmarrow_service.h"
#include "staging/staging_area.h"

namespace quenmarrow::service {

// Creates and discards staging areas in the configured library; creation reports a missing
// library, while discarding then does nothing.
Result<staging::StagingArea> QuenmarrowService::new_staging_area() {
    auto root = QM_TRY(library_root());
    if (!root) return fail("Choose a Quenmarrow Library first");
    return staging::StagingArea::create(*root);
}

void QuenmarrowService::discard_staging(const std::filesystem::path& path) {
    auto root = library_root();
    // A failed lookup also ends here, since nothing is returned.
    if (!root || !*root) return;
    staging::discard_staging(**root, path);
}

}  // namespace quenmarrow::service
