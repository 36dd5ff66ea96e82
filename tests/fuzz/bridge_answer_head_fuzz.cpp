// An answer head from any bytes (one line per "\n"): the pairs handed back
// have lower-case token names, values of tab and 0x20-0x7E only, and none of
// the six withheld names.
#include <string>
#include <vector>

#include "cloud/sync_bridge/answer_head.h"
#include "fuzz_support.h"

using namespace quenmarrow;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> lines;
    std::string_view text = fuzz::text_of(data, size);
    for (std::size_t start = 0; start <= text.size();) {
        const auto end = text.find('\n', start);
        lines.emplace_back(text.substr(start, end == text.npos ? text.npos : end - start));
        if (end == text.npos) break;
        start = end + 1;
    }
    auto pairs = cloud::sync_bridge::answer_headers(lines);
    if (!pairs) return 0;
    for (const auto& [name, value] : *pairs) {
        fuzz::require(!name.empty(), "an empty name");
        for (char c : name)
            fuzz::require((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                              std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos,
                          "a name that is no lower-case token");
        for (unsigned char c : value) fuzz::require(c == '\t' || (c >= 0x20 && c <= 0x7E), "a value byte out of range");
        fuzz::require(cloud::sync_bridge::returned_header(name), "a withheld header came back");
    }
    return 0;
}
