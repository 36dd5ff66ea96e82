// Relative-path rules, manifest paths, path pieces and the identity-changed
// message recognisers: the texts other subsystems match on.
#include <gtest/gtest.h>

#include "fsops/identity.h"
#include "fsops/path_parts.h"
#include "fsops/relative_path.h"

namespace quenmarrow::fsops {
namespace {

TEST(RelativePath, AcceptsOnlyPlainNames) {
    // Empty components and a "." further in are accepted, but a leading "./" is not: "a/./b"
    // passes and "./a" fails. The empty path passes too, so callers that need a name must check
    // for it themselves.
    for (const char* ok : {"", "a/./b", "a//b/", "a", ".hidden/x"}) EXPECT_TRUE(validate_relative_path(ok)) << ok;
    for (const char* bad : {"./a", "..", "a/../b", "/a"}) {
        auto r = validate_relative_path(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().message(), std::string("Unsafe path: ") + bad);
    }
}

TEST(ManifestPath, JoinsNamesAndRefusesUnsafeOnes) {
    // The result is rebuilt from the names, so doubled and trailing slashes vanish and one file
    // has one manifest path.
    EXPECT_EQ(manifest_path("a//b/").value(), "a/b");
    EXPECT_EQ(manifest_path("").value(), "");
    EXPECT_EQ(manifest_path("dir/é.md").value(), "dir/é.md");
    EXPECT_EQ(manifest_path("a\\b").error().message(), "Unsafe path: a\\b");
    EXPECT_EQ(manifest_path("x/../y").error().message(), "Unsafe path: x/../y");
    // Ill-formed UTF-8 is refused, shown with U+FFFD.
    EXPECT_EQ(manifest_path("a/b\xff").error().message(), "Unsafe path: a/b\xEF\xBF\xBD");
}

TEST(PathParts, ParentAndFinalName) {
    struct Case {
        const char* path;
        std::optional<std::string> parent;
        std::optional<std::string> name;
    };
    // An empty parent and no parent differ: "a" lies in "", while "/" lies in nothing. "/a/.." has
    // the parent "/a" but no final name.
    const Case cases[] = {
        {"/", std::nullopt, std::nullopt},     {"", std::nullopt, std::nullopt},
        {"a", "", "a"},                        {"/a", "/", "a"},
        {"/a/b/", "/a", "b"},                  {"/a//b/.", "/a", "b"},
        {"/a/..", "/a", std::nullopt},         {"..", "", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parent_of(c.path), c.parent) << c.path;
        EXPECT_EQ(final_name_of(c.path), c.name) << c.path;
    }
    EXPECT_EQ(with_final_name("/x/y/f", ".side"), "/x/y/.side");
}

TEST(IdentityChanged, RecognisesBothFormsExactly) {
    const std::string message(kIdentityChangedMessage);
    // Pins the length, so an edit of the text that others match on is noticed here.
    EXPECT_EQ(message.size(), 76u);
    EXPECT_TRUE(is_identity_changed(message));
    EXPECT_TRUE(is_identity_changed(message + "\n/some/path"));
    // Only the bare message or the message followed by a newline counts; a trailing space is
    // already a different text.
    EXPECT_FALSE(is_identity_changed(message + " "));
    EXPECT_FALSE(is_identity_changed(message.substr(1)));
    EXPECT_EQ(identity_changed_path(message), std::nullopt);
    // A newline with nothing after it gives an empty path, not "no path".
    EXPECT_EQ(identity_changed_path(message + "\n"), "");
    EXPECT_EQ(identity_changed_path(message + "\n/a/b"), "/a/b");
    EXPECT_EQ(identity_changed_at("/p/\xff").message(), message + "\n/p/\xEF\xBF\xBD");
}

TEST(IdentityToken, IsDecimalDevColonIno) {
    EXPECT_EQ(path_identity_token_of({0, 7}), "0:7");
    // The largest 64-bit device number must print unsigned; through a signed type it would come
    // out as -1.
    EXPECT_EQ(path_identity_token_of({UINT64_MAX, 12}), "18446744073709551615:12");
}

}  // namespace
}  // namespace quenmarrow::fsops
