// parse_http_url on libcurl's parser: what it reports of an address and what
// it refuses before parsing.
#include <gtest/gtest.h>

#include "platform/url/parsed_http_url.h"

namespace quenmarrow::platform::url {
namespace {

// Checks what parse_http_url reports for odd but valid addresses, then which texts it refuses,
// along with the character check uri_characters_only. Scheme and host come back in lower case,
// while the path is split but not decoded.
TEST(ParseHttpUrl, PartsOfAnAddress) {
    auto url = parse_http_url("HTTPS://Api.Example.TEST:0443/v1//a%2Fb/?q=1");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme, "https");
    EXPECT_EQ(url->host, "api.example.test");
    EXPECT_EQ(url->port, 443);
    EXPECT_EQ(url->origin(), "https://api.example.test:443");
    EXPECT_TRUE(url->has_query);
    EXPECT_FALSE(url->has_user);
    // Empty segments from the double and the trailing slash are kept, and %2F stays encoded, so it
    // cannot be taken for a separator.
    EXPECT_EQ(url->segments, (std::vector<std::string>{"v1", "", "a%2Fb", ""}));

    auto plain = parse_http_url("http://127.0.0.1/x/../y/./z");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->port, 80);
    EXPECT_FALSE(plain->has_query);
    // Dot segments are resolved first: ".." removes x and "." disappears, leaving y and z.
    EXPECT_EQ(plain->segments, (std::vector<std::string>{"y", "z"}));
    // A bare question mark counts as a query, even with nothing after it.
    EXPECT_TRUE(parse_http_url("https://h/p?")->has_query);
    EXPECT_TRUE(parse_http_url("https://u@h/")->has_user);
    EXPECT_TRUE(parse_http_url("https://:@h/")->has_user || parse_http_url("https://:@h/")->has_password);
}

TEST(ParseHttpUrl, RefusedBeforeOrByTheParser) {
    for (const char* text : {"", "/v1", "ftp://h/", "ws://h/", "file:///etc", "https://h/#", "https://h/a b",
                             "https://h/\\", "https://h/\xC3\xA9", "https://h/%zz", "https://h/%4", "https:h/x",
                             "https://h/a\tb"})
        EXPECT_FALSE(parse_http_url(text)) << text;
    EXPECT_TRUE(uri_characters_only("azAZ09-._~:/?#[]@!$&'()*+,;=%41"));
    // A percent sign needs two hex digits after it, as in %41 above.
    EXPECT_FALSE(uri_characters_only("%"));
    EXPECT_FALSE(uri_characters_only("a%4"));
    EXPECT_FALSE(uri_characters_only(std::string("a\0b", 3)));
}

}  // namespace
}  // namespace quenmarrow::platform::url
