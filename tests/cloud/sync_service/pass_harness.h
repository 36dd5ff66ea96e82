// A background pass over a real service, run and reported as the loop does,
// with what it printed and pushed.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cloud/sync/sync_pass_host.h"
#include "cloud/sync_service/library_sync_service.h"
#include "support/recording_app_events.h"

namespace quenmarrow::cloud::sync::testing_support {

struct Reported {
    PassResult result;
    std::string printed;  // empty unless `capture`
    std::vector<std::string> events;
};

struct PassParts {
    std::shared_ptr<const CloudAuth> auth;
    std::shared_ptr<service::QuenmarrowService> service;
    catalog::CatalogHttpHandle catalog_http;
    download::BundleHttpHandle bundle_http;
};

// Standard error is captured unless another thread runs beside the pass.
inline Reported reported_pass(const PassParts& parts, bool capture = true) {
    auto events = std::make_shared<testing::RecordingAppEvents>();
    SyncPassSources sources;
    sources.auth = [parts] { return parts.auth; };
    sources.service = [parts]() -> std::shared_ptr<SyncService> {
        return std::make_shared<LibrarySyncService>(parts.service);
    };
    sources.events = [events]() -> std::shared_ptr<download::AppEvents> { return events; };
    sources.catalog_http = [parts] { return parts.catalog_http; };
    sources.bundle_http = [parts] { return parts.bundle_http; };
    auto host = sync_pass_host(std::move(sources));
    if (capture) ::testing::internal::CaptureStderr();
    auto result = host.run_pass();
    host.report_pass(result);
    std::string printed = capture ? ::testing::internal::GetCapturedStderr() : std::string();
    return {std::move(result), std::move(printed), events->take()};
}

}  // namespace quenmarrow::cloud::sync::testing_support
