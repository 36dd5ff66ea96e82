// Stand-in until the decisions' branch brings the real read.
#include "service/quenmarrow_service.h"

namespace quenmarrow::service {

Result<std::vector<database::LocalCloudLink>> QuenmarrowService::local_cloud_links() {
    const auto root = QM_TRY(library_root());
    if (!root) return std::vector<database::LocalCloudLink>{};
    const auto db = QM_TRY(database::LibraryDatabase::open(*root));
    return database::local_cloud_links(db);
}

}  // namespace quenmarrow::service
