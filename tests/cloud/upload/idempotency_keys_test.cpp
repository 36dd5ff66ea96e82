// The idempotency keys: the known values, and which changes make a new key.
#include "cloud/upload/idempotency_keys.h"

#include <gtest/gtest.h>

#include <set>

namespace quenmarrow::cloud::upload {
namespace {

// Adjacent literals join into one line without a break. The keys below depend on every byte of it,
// so even a reordered field would change them.
constexpr std::string_view kMinimalBody =
    R"({"category":null,"description":null,"notes":null,"packName":null,"publisherName":null,"tags":[],)"
    R"("title":"Untitled skill"})";

TEST(IdempotencyKeys, KnownKeys) {
    EXPECT_EQ(metadata_idempotency_key("skill-1", 0, kMinimalBody),
              "quenmarrow-desktop-metadata-57d3feb9f8e29630fe5763e3c4344f10fb6a2a0a");
    // Only the metadata version differs from the call above, and the whole digest changes with it.
    EXPECT_EQ(metadata_idempotency_key("skill-1", 1, kMinimalBody),
              "quenmarrow-desktop-metadata-9bc41228b7539f25831a1deffe659b6f70f4984a");
    EXPECT_EQ(favorite_idempotency_key("skill-1", 1, "2025-01-02T03:04:05+00:00", R"({"favorite":true})"),
              "quenmarrow-desktop-favorite-dccbb47edcf8708df15a40877e25c05071aa2da6");
    const std::string key =
        revision_idempotency_key("0f8fad5b-d9cb-469f-a165-70867728950e",
                                 "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // This key is readable: the prefix, the full id and the first 16 digits of the content hash.
    // That gives 19 + 36 + 1 + 16 = 72 characters.
    EXPECT_EQ(key, "quenmarrow-desktop-0f8fad5b-d9cb-469f-a165-70867728950e-e3b0c44298fc1c14");
    EXPECT_EQ(key.size(), 72u);
}

TEST(IdempotencyKeys, TheSameRequestKeepsItsKeyAndAnyChangeMakesANewOne) {
    const std::string same = metadata_idempotency_key("skill-1", 3, "{}");
    EXPECT_EQ(metadata_idempotency_key("skill-1", 3, "{}"), same);
    // A set drops duplicates, so ten entries left out of ten inserted means that no two inputs
    // share a key. The "{ }" entry shows that the body counts by its bytes, not by its JSON
    // meaning.
    std::set<std::string> keys = {
        same,
        metadata_idempotency_key("skill-2", 3, "{}"),
        metadata_idempotency_key("skill-1", 4, "{}"),
        metadata_idempotency_key("skill-1", 3, "{ }"),
        favorite_idempotency_key("skill-1", 3, "t", "{}"),
        favorite_idempotency_key("skill-1", 3, "u", "{}"),
        // Each part is framed by its length, so moving a byte across parts changes the key.
        write_idempotency_key("metadata", {"ab", "c"}),
        write_idempotency_key("metadata", {"a", "bc"}),
        write_idempotency_key("metadata", {"abc"}),
        write_idempotency_key("metadata", {}),
    };
    EXPECT_EQ(keys.size(), 10u);
    for (const auto& key : keys) {
        // The 19-character prefix, a kind of 8 letters with its hyphen, and 40 digest digits make
        // 68. A kind of another length would change this number.
        EXPECT_EQ(key.size(), 68u) << key;
        EXPECT_TRUE(key.starts_with("quenmarrow-desktop-")) << key;
        EXPECT_EQ(key.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << key;
    }
}

}  // namespace
}  // namespace quenmarrow::cloud::upload
