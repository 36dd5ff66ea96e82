// run_outbox: one outbox pass of a service. Passes never overlap: a pass
// asked for while one runs is folded into it as one more iteration (with its
// retry flag from then on), and this call then answers 0 at once. Runs on a
// blocking-pool thread; its steps run there one after the other.
#pragma once

#include <cstddef>
#include <memory>

#include "cloud/catalog/catalog_http.h"
#include "cloud/upload/upload_http.h"
#include "error/core_error.h"

namespace quenmarrow::service {
class QuenmarrowService;
}
namespace quenmarrow::cloud {
class CloudAuth;
}

namespace quenmarrow::cloud::upload {

// The outbox rows and queued favourites handled; `retry_failed` also takes "failed" rows.
Result<std::size_t> run_outbox(const CloudAuth& auth, const std::shared_ptr<service::QuenmarrowService>& service,
                               bool retry_failed);
// The same with the given clients, each used for the whole pass.
Result<std::size_t> run_outbox_with(const CloudAuth& auth, const std::shared_ptr<service::QuenmarrowService>& service,
                                    const catalog::CatalogHttpHandle& catalog_http,
                                    const UploadHttpHandle& upload_http, bool retry_failed);

}  // namespace quenmarrow::cloud::upload
