// An access token from any bytes: a subject, when one is found, has 1 to 200
// bytes and no control character.
#include "cloud/sync_bridge/token_subject.h"
#include "fuzz_support.h"

using namespace quenmarrow;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto subject = cloud::sync_bridge::token_subject(fuzz::text_of(data, size));
    if (!subject) return 0;
    fuzz::require(!subject->empty() && subject->size() <= 200, "a subject out of 1 to 200 bytes");
    for (std::size_t i = 0; i < subject->size(); ++i) {
        const auto c = static_cast<unsigned char>((*subject)[i]);
        fuzz::require(c >= 0x20 && c != 0x7F, "a C0 control or DEL in the subject");
        if (c == 0xC2 && i + 1 < subject->size()) {
            const auto next = static_cast<unsigned char>((*subject)[i + 1]);
            fuzz::require(next < 0x80 || next > 0x9F, "a C1 control in the subject");
        }
    }
    return 0;
}
