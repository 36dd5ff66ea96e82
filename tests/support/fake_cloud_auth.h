// A CloudAuth that signs in against the fake cloud with the refresh token in `store`.
#pragma once

#include <chrono>
#include <memory>

#include "cloud/cloud_auth.h"
#include "cloud/http_token_client.h"
#include "support/fake_cloud.h"
#include "support/memory_secret_store.h"

namespace quenmarrow::testing {

inline cloud::CloudAuth fake_cloud_auth(const FakeCloud& fake, std::shared_ptr<MemorySecretStore> store,
                                        std::chrono::milliseconds timeout, bool configured = true) {
    cloud::CloudAuthParts parts;
    if (configured) parts.config = cloud::make_cloud_config(fake.origin(), fake.origin());
    parts.store = std::move(store);
    parts.token_endpoint = std::make_shared<cloud::HttpTokenClient>();
    parts.http_timeout = timeout;
    return cloud::CloudAuth(std::move(parts));
}

}  // namespace quenmarrow::testing
