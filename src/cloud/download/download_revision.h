// download_revision: one cloud revision fetched, checked against the hash the
// catalog promised and the hash the service announced, and unpacked through
// the tree sink of a new staging folder, whose written tree is hashed again.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "cloud/catalog/normalise.h"
#include "cloud/download/bundle_http.h"
#include "fsops/content_manifest.h"
#include "fsops/tree_sink.h"

namespace quenmarrow::cloud::download {

// The id goes into the request path unchanged; the hash is expected lower-case.
struct BundleRevision {
    std::string id;
    std::string content_hash;
};

Result<fsops::ContentManifest> download_revision(const BundleHttp& http, std::string_view api_origin,
                                                 std::string_view access_token,
                                                 const BundleRevision& revision, fsops::TreeSink& sink,
                                                 const std::filesystem::path& folder);

}  // namespace quenmarrow::cloud::download
