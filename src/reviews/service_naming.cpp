/*
 * Resolves the library root, stopping with that error if it can't, then passes the hash and folder
 * on to the reviews function.
 */
#include "reviews/declared_names.h"
#include "service/quenmarrow_service.h"

namespace quenmarrow::service {

Result<std::optional<json::Value>> QuenmarrowService::naming_shown(std::string_view installed_hash,
                                                                   const std::filesystem::path& folder) {
    const auto root = QM_TRY(require_library());
    return reviews::naming_shown(root, installed_hash, folder);
}

}  // namespace quenmarrow::service
