// Read as a record of objects only; the other platforms' entries are kept as
// generic values and never read, so one odd entry cannot fail this platform.
#include "platform/update/update_manifest.h"

#include <sys/utsname.h>

#include <map>

#include "json/json.h"

namespace quenmarrow::platform::update {

namespace {

struct PackageEntry {
    std::string url;
    std::string signature;
};
constexpr auto json_form(json::Tag<PackageEntry>) {
    return json::record("UpdatePackage", json::field("url", &PackageEntry::url),
                        json::field("signature", &PackageEntry::signature))
        .objects_only();
}

struct ManifestBody {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::optional<std::map<std::string, json::Value>> platforms;
    // This top-level pair stands in when "platforms" is absent or lacks the wanted key; one half
    // without the other counts as no package.
    std::optional<std::string> url;
    std::optional<std::string> signature;
};
constexpr auto json_form(json::Tag<ManifestBody>) {
    return json::record(
               "UpdateManifest", json::field("version", &ManifestBody::version),
               json::field("notes", &ManifestBody::notes), json::field("pub_date", &ManifestBody::pub_date),
               json::field("platforms", &ManifestBody::platforms), json::field("url", &ManifestBody::url),
               json::field("signature", &ManifestBody::signature))
        .objects_only();
}

}  // namespace

std::string platform_key() {
    utsname name{};
    // A failed uname still gives a usable key, so the caller goes on to a lookup and, at worst,
    // the "no package" error.
    if (uname(&name) != 0) return "linux-unknown";
    return std::string("linux-") + name.machine;
}

std::expected<ManifestRelease, std::string> parse_update_manifest(std::string_view body,
                                                                  std::string_view platform) {
    auto manifest = json::read_text<ManifestBody>(body);
    if (!manifest) return std::unexpected("the update manifest is not valid: " + manifest.error().message());
    ManifestRelease release;
    // The version is required to parse before anything else is read, so release.version and
    // release.parsed come from the same text.
    auto parsed = parse_semantic_version(manifest->version);
    if (!parsed) return std::unexpected("the update manifest version is not a semantic version");
    release.version = manifest->version;
    release.parsed = std::move(*parsed);
    release.notes = manifest->notes;
    // A missing pub_date leaves published_at empty, but one that is present and unreadable rejects
    // the whole manifest.
    if (manifest->pub_date) {
        release.published_at = common::parse_rfc3339_parts(*manifest->pub_date);
        if (!release.published_at) return std::unexpected("the update manifest pub_date is not RFC 3339");
    }
    std::optional<PackageEntry> package;
    if (manifest->platforms) {
        auto found = manifest->platforms->find(std::string(platform));
        if (found != manifest->platforms->end()) {
            auto entry = json::read_value<PackageEntry>(found->second);
            // An entry that exists for this platform but does not decode ends the parse with its
            // own message; the top-level pair does not replace it.
            if (!entry)
                return std::unexpected("the update manifest entry for " + std::string(platform) +
                                       " is not valid: " + entry.error().message());
            package = std::move(*entry);
        }
    }
    // For a manifest whose "platforms" holds just linux-aarch64, a caller asking for linux-x86_64
    // arrives here with package still empty and gets the top-level url and signature. If either of
    // those is missing, package stays empty and the next check reports it. When the platform's own
    // entry was found, the top-level pair is ignored.
    if (!package && manifest->url && manifest->signature)
        package = PackageEntry{*manifest->url, *manifest->signature};
    if (!package) return std::unexpected("the update manifest has no package for " + std::string(platform));
    release.url = std::move(package->url);
    release.signature = std::move(package->signature);
    return release;
}

}  // namespace quenmarrow::platform::update
