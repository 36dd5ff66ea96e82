// Version texts from the manifest: the input split at its first NUL gives two
// candidates; every version equals itself and the order is antisymmetric.
#include "fuzz_support.h"
#include "platform/update/semantic_version.h"

using namespace quenmarrow;
using platform::update::compare_versions;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = fuzz::text_of(data, size);
    auto split = text.find('\0');
    auto a = platform::update::parse_semantic_version(text.substr(0, split));
    if (!a) return 0;
    fuzz::require(compare_versions(*a, *a) == 0, "a version differs from itself");
    if (split == text.npos) return 0;
    auto b = platform::update::parse_semantic_version(text.substr(split + 1));
    if (!b) return 0;
    fuzz::require(compare_versions(*a, *b) == -compare_versions(*b, *a), "the order is not antisymmetric");
    return 0;
}
