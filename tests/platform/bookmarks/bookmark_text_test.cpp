// Bookmark texts: canonical Base64 only; the lenient forms common decoders take are refused.
#include <gtest/gtest.h>

#include "platform/bookmarks/bookmark_text.h"

namespace quenmarrow::platform::bookmarks {
namespace {

// Sizes 0 to 7 include the empty input and reach each remainder modulo 3, so texts with no
// padding, one "=" and two "=" all make the round trip.
TEST(BookmarkText, RoundTripsEveryTailLength) {
    for (size_t size = 0; size < 8; ++size) {
        BookmarkData data;
        for (size_t i = 0; i < size; ++i) data.push_back(static_cast<std::uint8_t>(0xF0 + i));
        auto text = encode_bookmark_text(data);
        auto back = decode_bookmark_text(text);
        ASSERT_TRUE(back) << text;
        EXPECT_EQ(*back, data);
    }
    EXPECT_EQ(encode_bookmark_text({'a', 'b'}), "YWI=");
}

TEST(BookmarkText, RefusesNonCanonicalText) {
    // J is 9 (001001) and R is 17 (010001): both set bits that the padding leaves over, unlike I
    // (001000) and Q (010000).
    for (const char* text : {"YWI", "YWJ=", "YQ=", "YR==", "Y===", "YW=I", "YW I", "YWI=\n", "YWI=YWI=", "-_8="}) {
        EXPECT_FALSE(decode_bookmark_text(text)) << text;
    }
    EXPECT_TRUE(decode_bookmark_text("YQ=="));
    EXPECT_TRUE(decode_bookmark_text("+/8="));
}

}  // namespace
}  // namespace quenmarrow::platform::bookmarks
