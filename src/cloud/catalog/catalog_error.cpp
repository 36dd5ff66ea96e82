/*
 * Turns a CatalogError into its fixed text; Unavailable leaves the switch, so a value outside the
 * enumeration gets that text too.
 */
#include "cloud/catalog/catalog_error.h"

namespace quenmarrow::cloud::catalog {

std::string_view display_text(CatalogError error) {
    switch (error) {
        case CatalogError::Refused:
            return "the cloud library rejected the signed-in session";
        case CatalogError::Unavailable:
            break;
    }
    return "the cloud library could not be loaded";
}

}  // namespace quenmarrow::cloud::catalog
