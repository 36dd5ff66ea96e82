/*
 * Builds a checked copy of the caller's revision; one refused part fails the whole request with
 * the caller's text, and the argument itself stays untouched.
 */
#include "cloud/download/install_target.h"

#include "cloud/catalog/normalise.h"

namespace quenmarrow::cloud::download {

Result<RevisionInstall> normalised(const RevisionInstall& install, std::string_view invalid) {
    auto organization = catalog::organization_id(install.organization_id);
    auto hash = catalog::content_hash(install.expected_hash);
    if (!organization || !catalog::is_catalog_id(install.skill_id) ||
        !catalog::is_uuid(install.revision_id) || !hash)
        return fail(std::string(invalid));
    // is_uuid only tests the revision id, so it is lowered here.
    return RevisionInstall{std::move(*organization), install.skill_id,
                           catalog::lower_ascii(install.revision_id), std::move(*hash)};
}

}  // namespace quenmarrow::cloud::download
