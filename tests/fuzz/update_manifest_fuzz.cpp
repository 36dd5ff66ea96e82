// The update manifest as an endpoint may serve it: any body gives a reason or a
// release whose version is a semantic version and whose package entry is there.
#include "fuzz_support.h"
#include "platform/update/update_manifest.h"

using namespace quenmarrow;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto release = platform::update::parse_update_manifest(fuzz::text_of(data, size), "linux-x86_64");
    if (!release) {
        fuzz::require(!release.error().empty(), "a refused manifest without a reason");
        return 0;
    }
    auto again = platform::update::parse_semantic_version(release->version);
    fuzz::require(again && platform::update::compare_versions(*again, release->parsed) == 0,
                  "an offered version does not read back the same");
    return 0;
}
