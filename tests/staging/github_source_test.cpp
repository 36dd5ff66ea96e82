// Address parsing, the segment rule, coordinates, request errors and the
// redirect policy, as tables of addresses and what they give.
#include "staging/github_source.h"

#include <gtest/gtest.h>

#include "staging/github_requests.h"

namespace quenmarrow::staging {
namespace {

// Tables of inputs pin down how a GitHub address becomes an owner, a repository, an optional
// branch and a path, and how the request side words its errors and judges redirects. The two
// address tables go through parse_github_source and compare either a whole GithubSource or the
// exact refusal text, so rewording a message breaks a row. Segment checks and coordinates are also
// tested directly, without an address around them. The tests share no mutable state, so their
// order does not matter.
constexpr const char* kCanonical = "Only canonical HTTPS GitHub repository URLs are accepted";
constexpr const char* kShape = "Use a GitHub repository URL or /tree/<branch>/<skill-path> URL";

// A missing branch is std::nullopt while a missing path is the empty string, so a bare repository
// and /tree/main differ in the branch although neither has a path.
struct Accepted {
    const char* address;
    GithubSource expected;
};

// Scheme and host are accepted in upper or mixed case, but owner, repository, branch and path keep
// the case they were typed in. Empty segments vanish: a//b/ gives a/b. The .git ending is stripped
// repeatedly, so tools.git.git ends as tools.
TEST(ParseGithubSource, AcceptsRepositoryAndTreeAddresses) {
    const Accepted cases[] = {
        {"https://github.com/acme/tools", {"acme", "tools", std::nullopt, ""}},
        {"https://GitHub.com/Acme/Tools", {"Acme", "Tools", std::nullopt, ""}},
        {"HTTPS://GITHUB.COM/acme/tools", {"acme", "tools", std::nullopt, ""}},
        {"  \t https://github.com/acme/tools\n\r ", {"acme", "tools", std::nullopt, ""}},
        {"https://github.com:443/acme/tools", {"acme", "tools", std::nullopt, ""}},
        {"https://github.com/acme/tools.git.git", {"acme", "tools", std::nullopt, ""}},
        {"https://github.com/acme/tools/", {"acme", "tools", std::nullopt, ""}},
        {"https://github.com/acme//tools", {"acme", "tools", std::nullopt, ""}},
        {"https://github.com/acme/tools/tree/main", {"acme", "tools", "main", ""}},
        {"https://github.com/acme/tools/tree/main/", {"acme", "tools", "main", ""}},
        {"https://github.com/acme/tools/tree/Main/skills/lint", {"acme", "tools", "Main", "skills/lint"}},
        {"https://github.com/acme/tools/tree/v1.2_x/a//b/", {"acme", "tools", "v1.2_x", "a/b"}},
        // Dot segments are removed by the URL parser before the path is read.
        {"https://github.com/acme/tools/tree/main/a/./b", {"acme", "tools", "main", "a/b"}},
        {"https://github.com/acme/x/../tools", {"acme", "tools", std::nullopt, ""}},
    };
    for (const auto& [address, expected] : cases) {
        auto parsed = parse_github_source(address);
        // The assertion ends the test before *parsed could be read from a failed result.
        // GoogleTest evaluates the streamed text on failure alone, so error() is not called on a
        // success.
        ASSERT_TRUE(parsed) << address << ": " << parsed.error().message();
        EXPECT_EQ(*parsed, expected) << address;
    }
}

// The full text is kept, not just the fact of refusal, because a row refused for the wrong reason
// would otherwise pass.
struct Refused {
    const char* address;
    std::string message;
};

// A bare ? or # is refused although nothing follows it. Encoded dots differ from plain ones:
// x/../tools collapses and is accepted above, whereas a/%2e%2e/b gets the segment refusal. A
// repository called .git is refused because stripping the ending leaves an empty name.
TEST(ParseGithubSource, RefusesEveryOtherAddress) {
    const Refused cases[] = {
        {"", "Enter a valid GitHub URL"},
        {"github.com/acme/tools", "Enter a valid GitHub URL"},
        {"not a url", "Enter a valid GitHub URL"},
        {"http://github.com/acme/tools", kCanonical},
        {"https://github.com:8443/acme/tools", kCanonical},
        {"https://u:p@github.com/acme/tools", kCanonical},
        {"https://u@github.com/acme/tools", kCanonical},
        {"https://github.com/acme/tools?", kCanonical},
        {"https://github.com/acme/tools?x=1", kCanonical},
        {"https://github.com/acme/tools#", kCanonical},
        {"https://github.com/acme/tools#readme", kCanonical},
        {"https://www.github.com/acme/tools", kCanonical},
        {"https://api.github.com/acme/tools", kCanonical},
        {"https://github.com.evil.example/acme/tools", kCanonical},
        {"https://github.com", "GitHub URL must include an owner and repository"},
        {"https://github.com/", "GitHub URL must include an owner and repository"},
        {"https://github.com/acme", "GitHub URL must include an owner and repository"},
        {"https://github.com/acme/tools/tree", kShape},
        {"https://github.com/acme/tools/blob/main/x", kShape},
        {"https://github.com/acme/tools/extra", kShape},
        {"https://github.com/ac%20me/tools", "GitHub owner contains unsupported characters"},
        {"https://github.com/acme/.git", "GitHub repository contains unsupported characters"},
        {"https://github.com/acme/tools/tree/ma%20in", "GitHub branch contains unsupported characters"},
        {"https://github.com/acme/tools/tree/main/a/%2e%2e/b", "GitHub path contains unsupported characters"},
        {"https://github.com/acme/tools/tree/main/a\\b", "GitHub path contains unsupported characters"},
    };
    for (const auto& [address, message] : cases) {
        auto parsed = parse_github_source(address);
        ASSERT_FALSE(parsed) << address;
        EXPECT_EQ(parsed.error().message(), message) << address;
    }
}

TEST(ParseGithubSource, NulInsideTheTextIsRefused) {
    // The length 42 is 29 characters of address, one NUL and the 12 of /../../other. Without it
    // the constructor would stop at the NUL and leave an ordinary acme/tools address, which is
    // accepted.
    std::string address("https://github.com/acme/tools\0/../../other", 42);
    EXPECT_FALSE(parse_github_source(address));
}

TEST(ValidateGithubSegment, BoundsAndCharacters) {
    // The segments are std::string so that an embedded NUL survives; as a plain literal "a\0b"
    // would shrink to "a" and be valid. One dot or two are refused as a whole segment, yet three
    // pass. Nothing is decoded, so %2e fails on its percent sign.
    const std::pair<std::string, bool> cases[] = {
        {"a", true},
        {std::string(100, 'x'), true},
        {std::string(101, 'x'), false},
        {"", false},
        {".", false},
        {"..", false},
        {"...", true},
        {"a-b.c_D9", true},
        {"a b", false},
        {"a/b", false},
        {"%2e", false},
        {"\xc3\xa9", false},
        {"a\\b", false},
        {std::string("a\0b", 3), false},
    };
    for (const auto& [segment, ok] : cases)
        EXPECT_EQ(bool(validate_github_segment(segment, "path")), ok) << segment;
    // The second argument becomes the noun in the message, in the same wording the refusal table
    // expects from the parser.
    EXPECT_EQ(validate_github_segment("", "branch").error().message(),
              "GitHub branch contains unsupported characters");
}

// GitHub ignores case in owner and repository names, so two spellings must share one coordinate.
// Git branches and paths are case-sensitive, so folding them would merge different sources.
TEST(GithubSourceCoordinate, LowerCasesOwnerAndRepositoryOnly) {
    GithubSource lint{"Acme", "Tools", "Main", "skills/lint"};
    EXPECT_EQ(github_source_coordinate(lint, "Main"), "github:acme/tools@Main/skills/lint");
    GithubSource whole{"Acme", "Tools", std::nullopt, ""};
    // The branch is a separate argument because the source may carry none, as here. With an empty
    // path, no slash follows the branch.
    EXPECT_EQ(github_source_coordinate(whole, "main"), "github:acme/tools@main");
    GithubSource lower{"acme", "tools", std::nullopt, ""};
    EXPECT_EQ(github_source_coordinate(whole, "main"), github_source_coordinate(lower, "main"));
    EXPECT_NE(github_source_coordinate(whole, "Main"), github_source_coordinate(whole, "main"));
}

// The first member says whether time ran out. If so, both the context and the detail "x" are
// dropped; otherwise the two are joined by a colon and a space.
TEST(GithubRequestError, TimeOutReplacesTheContext) {
    EXPECT_EQ(github_request_error("GitHub download failed", {true, "x"}).message(), kGithubTimedOut);
    EXPECT_EQ(github_request_error("GitHub download failed", {false, "the answer broke off"}).message(),
              "GitHub download failed: the answer broke off");
}

// A null second entry marks a target that is followed. Hosts match whole, ignoring case, so a
// longer name that merely begins with an allowed host is refused, and so is github.com itself. A
// relative target is refused rather than resolved.
TEST(GithubRedirectPolicy, FollowsOnlyTheDownloadHosts) {
    constexpr const char* kNotAllowed = "redirect target is not an allowed GitHub download host";
    const std::pair<const char*, const char*> cases[] = {
        {"https://codeload.github.com/acme/tools/tar.gz/refs/heads/main", nullptr},
        {"https://api.github.com/repos/acme/tools", nullptr},
        {"https://API.GitHub.com/repos/acme/tools", nullptr},
        {"https://codeload.github.com:443/acme/tools", nullptr},
        {"https://github.com/acme/tools", kNotAllowed},
        {"http://codeload.github.com/acme/tools", kNotAllowed},
        {"https://codeload.github.com:8443/acme/tools", kNotAllowed},
        {"https://u:p@codeload.github.com/acme/tools", kNotAllowed},
        {"https://u@codeload.github.com/acme/tools", kNotAllowed},
        {"https://objects.githubusercontent.com/x", kNotAllowed},
        {"https://codeload.github.com.evil.example/x", kNotAllowed},
        {"https://127.0.0.1/x", kNotAllowed},
        {"ftp://codeload.github.com/x", kNotAllowed},
        {"/relative/only", kNotAllowed},
    };
    for (const auto& [target, refusal] : cases) {
        // A count of 1 is within the limit, so the target alone decides the outcome.
        auto decision = github_download_redirect_policy(1, target);
        if (!refusal) {
            EXPECT_TRUE(decision) << target << ": " << decision.error().message();
        } else {
            ASSERT_FALSE(decision) << target;
            EXPECT_EQ(decision.error().message(), refusal) << target;
        }
    }
}

// Counting starts at 1 for the first redirect. The host is one the table above accepts, so the
// refusal at 5 comes from the count.
TEST(GithubRedirectPolicy, FourRedirectsAreFollowedAndTheFifthStops) {
    const char* target = "https://codeload.github.com/acme/tools";
    for (std::size_t requested = 1; requested <= 4; ++requested)
        EXPECT_TRUE(github_download_redirect_policy(requested, target)) << requested;
    auto fifth = github_download_redirect_policy(5, target);
    ASSERT_FALSE(fifth);
    EXPECT_EQ(fifth.error().message(), "too many redirects");
}

}  // namespace
}  // namespace quenmarrow::staging
