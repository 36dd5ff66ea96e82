// Lenient reading of the stored catalog provenance.
#include "models/catalog.h"

namespace quenmarrow::models {

CatalogProvenance catalog_provenance_from_stored(std::string_view text) {
    if (text == "bundled") return CatalogProvenance::Bundled;
    if (text == "verified_cloud") return CatalogProvenance::VerifiedCloud;
    return CatalogProvenance::Local;
}

}  // namespace quenmarrow::models
