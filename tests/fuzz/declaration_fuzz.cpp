// The front matter of a "SKILL.md": any bytes give one of the three outcomes
// without an exception escaping, and a name is never blank.
#include "common/utf8.h"
#include "fuzz_support.h"
#include "reviews/declared_names.h"

using namespace quenmarrow;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto declaration = reviews::declaration_of_text(fuzz::text_of(data, size));
    if (declaration.kind == reviews::Declaration::Kind::Named) {
        fuzz::require(!common::trim_white_space(declaration.name).empty(), "a blank name was read");
    } else {
        fuzz::require(declaration.name.empty(), "a name without the named outcome");
    }
    return 0;
}
