// The expected hash is compared byte for byte and never lowered: it arrives
// lowered from the catalog, so an upper-case one is a caller's fault that must
// not pass. Only the announced hash is lowered.
#include "cloud/download/download_revision.h"

#include "cloud/download/bundle_limits.h"
#include "cloud/download/unpack_bundle.h"
#include "fsops/hashing.h"

namespace quenmarrow::cloud::download {

namespace {

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::optional<std::string> lowered_hash(const std::optional<std::string>& announced) {
    if (!announced || announced->size() != 64) return std::nullopt;
    for (char c : *announced)
        if (!hex_digit(c)) return std::nullopt;
    return catalog::lower_ascii(*announced);
}

}  // namespace

Result<fsops::ContentManifest> download_revision(const BundleHttp& http, std::string_view api_origin,
                                                 std::string_view access_token,
                                                 const BundleRevision& revision, fsops::TreeSink& sink,
                                                 const std::filesystem::path& folder) {
    std::string url = std::string(api_origin) + "/v1/revisions/" + revision.id + "/bundle";
    BundleReply reply = QM_TRY(http.get_bundle(url, access_token, kBundleTimeout, kMaxBundleBytes));
    if (reply.body.size() > kMaxBundleBytes) return fail(too_large());
    auto announced = lowered_hash(reply.announced_hash);
    if (!announced || revision.content_hash.size() != 64 || revision.content_hash != *announced)
        return fail(verification_failed());
    QM_TRY(unpack_bundle_into(reply.body, sink));
    auto manifest = QM_TRY(fsops::validate_skill_source(folder));
    if (manifest.content_hash.size() != 64 || manifest.content_hash != revision.content_hash ||
        manifest.content_hash != *announced)
        return fail(verification_failed());
    return manifest;
}

}  // namespace quenmarrow::cloud::download
