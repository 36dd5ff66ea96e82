// The built-in configuration: which origins are usable, the endpoint addresses
// derived from the API origin, the five error texts as the page sees them, and
// the test build's origin overrides.
#include <gtest/gtest.h>

#include "cloud/cloud_auth.h"
#include "cloud/csp.h"
#include "error/command_error.h"
#include "platform/http/test_cloud_environment.h"

namespace quenmarrow::cloud {
namespace {

// An origin passes only as a lower-case http or https scheme followed by a host and an optional
// port. A slash, user part, query or fragment refuses it, as do a space, CR, LF, quotes, an
// asterisk, a semicolon and a backslash. A tab and non-ASCII bytes are accepted.
TEST(ConfiguredHttpOrigin, AcceptsOnlyBareHttpOrigins) {
    const std::pair<std::string, bool> cases[] = {
        {"https://a", true},
        {"http://a", true},
        {"https://a:8443", true},
        {"https://a\tb", true},
        {"https://h\xC3\xA9.test", true},
        {"https://" + std::string(192, 'a'), true},  // 200 bytes
        {"https://" + std::string(193, 'a'), false},
        {"", false},
        {"https://", false},
        {"https://a.", false},
        {"https://a..b", false},
        {"https://a/", false},
        {"https://a/path", false},
        {"ftp://a", false},
        {"HTTPS://a", false},
        {"https://a b", false},
        {"https://u@a", false},
        {"https://a?x", false},
        {"https://a#x", false},
        {"https://a\nb", false},
        {"https://a\rb", false},
        {"https://a\"b", false},
        {"https://a'b", false},
        {"https://a*b", false},
        {"https://a;b", false},
        {"https://a\\b", false},
    };
    for (const auto& [origin, usable] : cases) {
        auto checked = configured_http_origin(origin);
        EXPECT_EQ(checked.has_value(), usable) << origin;
        // A usable origin comes back byte for byte, with no normalizing.
        if (checked)
            EXPECT_EQ(*checked, origin);
        else
            EXPECT_EQ(checked.error().message(), "desktop sign-in is not configured");
    }
}

TEST(TokenSource, DropsEveryTrailingSlashBeforeThePaths) {
    auto source = TokenSource::from_api_origin("https://a.b//");
    EXPECT_EQ(source.authorize_url, "https://a.b/api/auth/desktop/authorize");
    EXPECT_EQ(source.exchange_token_url, "https://a.b/api/auth/desktop/token");
    EXPECT_EQ(source.refresh_token_url, source.exchange_token_url);
    EXPECT_EQ(source.revoke_url, "https://a.b/api/auth/desktop/revoke");
}

TEST(CloudConfig, BothOriginsMustBeUsable) {
    auto config = make_cloud_config("https://api.test", "https://app.test");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->client_id, "quenmarrow-desktop");
    EXPECT_EQ(config->token_source, TokenSource::from_api_origin("https://api.test"));
    // TokenSource would trim this slash, but the origin check runs on the text as given, so one
    // trailing slash on either origin leaves no config.
    EXPECT_FALSE(make_cloud_config("https://api.test", "https://app.test/"));
    EXPECT_FALSE(make_cloud_config("https://api.test", ""));
    EXPECT_FALSE(make_cloud_config("https://api.test/", "https://app.test"));
}

TEST(CloudAuthError, TextsReachThePageAsTheirAuthMessages) {
    const std::pair<CloudAuthError, std::string> cases[] = {
        {CloudAuthError::NotConfigured, "Desktop sign-in is not configured."},
        {CloudAuthError::Rejected, "Sign-in was rejected. Try again."},
        {CloudAuthError::TimedOut, "Sign-in timed out. Try again."},
        {CloudAuthError::Unreachable, "Quenmarrow could not reach the sign-in service."},
        {CloudAuthError::Required, "Sign in to Quenmarrow to continue."},
    };
    for (const auto& [error, message] : cases) {
        // The text passes through two conversions, first into the core error and then into the
        // page's object. The page's wording is therefore not the text of error.message(), which
        // for NotConfigured starts in lower case and has no full stop.
        auto dto = command_error(to_core_error(error));
        EXPECT_EQ(dto.code, "AUTH");
        EXPECT_EQ(dto.message, message);
        EXPECT_EQ(dto.field, std::nullopt);
        EXPECT_TRUE(dto.recoverable);
    }
}

TEST(CloudAuth, BuildEnvironmentTakesTheTestOriginsAndDefaults) {
    platform::http::TestCloudEnvironment environment;
    environment.api_origin = "https://127.0.0.1:4443";
    environment.web_origin = "https://127.0.0.1:4444";
    // The environment is shared by the whole process, so it must be set before
    // from_build_environment is called.
    platform::http::set_test_cloud_environment(environment);
    auto auth = CloudAuth::from_build_environment();
    ASSERT_TRUE(auth.config());
    EXPECT_EQ(auth.config()->api_origin, "https://127.0.0.1:4443");
    EXPECT_EQ(auth.config()->web_origin, "https://127.0.0.1:4444");
    EXPECT_TRUE(auth.supported());
    EXPECT_EQ(auth.loopback_wait(), std::chrono::seconds(120));
    EXPECT_EQ(auth.http_timeout(), std::chrono::seconds(10));
    EXPECT_EQ(auth.generation(), 0u);

    // One unusable origin drops the whole config, even with a good API origin. The object can
    // still be built and called: it reports no session and answers access_token with
    // NotConfigured.
    environment.web_origin = "https://127.0.0.1:4444/";
    platform::http::set_test_cloud_environment(environment);
    auto unusable = CloudAuth::from_build_environment();
    EXPECT_FALSE(unusable.config());
    EXPECT_FALSE(unusable.has_session());
    EXPECT_EQ(unusable.access_token().error(), CloudAuthError::NotConfigured);
    // Puts the defaults back, so later tests in this process don't inherit these origins.
    platform::http::set_test_cloud_environment({});
}

}  // namespace
}  // namespace quenmarrow::cloud
