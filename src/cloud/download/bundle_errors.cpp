// The shared failure texts of the download; the error mapping reads them.
#include "cloud/download/bundle_limits.h"

namespace quenmarrow::cloud::download {

CoreError verification_failed() {
    return CoreError("Cloud skill download failed verification: the content hash does not match");
}

CoreError too_large() { return CoreError("Cloud skill download exceeds the bundle size limit"); }

CoreError not_safe(std::string_view reason) {
    return CoreError("Cloud skill download is not a safe skill bundle: " + std::string(reason));
}

}  // namespace quenmarrow::cloud::download
