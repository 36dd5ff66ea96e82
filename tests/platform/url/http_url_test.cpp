// validate_http_url: the accepted prefixes, the refused characters and the size cap.
#include <gtest/gtest.h>

#include <string>

#include "platform/url/http_url.h"

namespace quenmarrow::platform::url {
namespace {

TEST(ValidateHttpUrl, AcceptsAndRefuses) {
    const std::pair<std::string, bool> cases[] = {
        {"https://example.test/sign-in?a=%20b", true},
        {"http://", true},
        {"http://127.0.0.1:8080/", true},
        {"HTTPS://example.test", false},
        {"ftp://example.test", false},
        {"https:/example.test", false},
        {"https://user@example.test", false},
        {"https://a b", false},
        {"https://a\tb", false},
        {"https://a\nb", false},
        {"https://a\rb", false},
        {"https://a\x1b[31m", false},
        {"https://a\x7f", false},
        {std::string("https://a\0b", 11), false},
        {"https://" + std::string(2040, 'a'), true},
        {"https://" + std::string(2041, 'a'), false},
    };
    // The prefix has 8 characters, so 2040 more make 2048, the longest accepted text, and 2041
    // make 2049, which is refused.
    for (const auto& [text, valid] : cases) EXPECT_EQ(validate_http_url(text), valid) << text;
}

}  // namespace
}  // namespace quenmarrow::platform::url
