// Generated names and identity tokens, each case a row: which predicate
// accepts a name, and what a token parses to.
#include "plans/generated_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quenmarrow::plans {
namespace {

// U has the form the predicates accept: lowercase, grouped 8-4-4-4-12, with version digit 4
// opening the third group. UPPER, V1, VARIANT_C and BARE each change one property of it, so a
// failing row points at that property.
const std::string U = "0b7f6c1e-3a2d-4c5b-9e8f-1a2b3c4d5e6f";
const std::string U2 = "9d8c7b6a-5f4e-4d3c-8b2a-0f1e2d3c4b5a";
const std::string UPPER = "0B7F6C1E-3A2D-4C5B-9E8F-1A2B3C4D5E6F";
// Differs from U only in the version digit, 1 in place of 4.
const std::string V1 = "0b7f6c1e-3a2d-1c5b-9e8f-1a2b3c4d5e6f";
// Differs from U only in the first digit of the fourth group, c in place of 9, which lies outside
// the usual 8, 9, a and b.
const std::string VARIANT_C = "0b7f6c1e-3a2d-4c5b-ce8f-1a2b3c4d5e6f";
const std::string BARE = "0b7f6c1e3a2d4c5b9e8f1a2b3c4d5e6f";

// Rows are filled by position, so the field order must match the table's columns. Swapping two
// flags here would still compile and silently change what the rows expect.
struct NameCase {
    std::string name;
    bool tomb, mkdir, replacement, sibling;
    // Both flags come from generated_side_name: the first when it is asked about a destination
    // called skill, the second when it gets no destination name.
    bool side_beside_skill, side_in_staging;
};

TEST(GeneratedNames, EachPredicateAnswersExactlyForItsGrammar) {
    // The leading dots matter. "..skill.quenmarrow-new-" plus U is the sibling of an entry called
    // ".skill", so it is no side name of skill. With a tomb suffix added it reads as the tomb of
    // ".skill.quenmarrow-new-" plus U, which is a side name of skill, and the answer becomes true.
    const NameCase cases[] = {
        {".quenmarrow-tomb-" + U, true, false, false, false, false, true},
        {".quenmarrow-tomb-" + VARIANT_C, true, false, false, false, false, true},
        {".quenmarrow-tomb-" + UPPER, false, false, false, false, false, false},
        {".quenmarrow-tomb-" + V1, false, false, false, false, false, false},
        {".quenmarrow-tomb-" + BARE, false, false, false, false, false, false},
        {".quenmarrow-tomb-{" + U + "}", false, false, false, false, false, false},
        {".quenmarrow-tomb-" + U + "a", false, false, false, false, false, false},
        {".quenmarrow-mkdir-" + U, false, true, false, false, false, false},
        {"replacement-" + U, false, false, true, false, false, true},
        {"backup-" + U, false, false, false, false, false, true},
        {"revision-" + U, false, false, false, false, false, true},
        {"revision-" + UPPER, false, false, false, false, false, false},
        {".skill.quenmarrow-new-" + U, false, false, false, true, true, false},
        {"..skill.quenmarrow-new-" + U, false, false, false, true, false, false},
        {".a.quenmarrow-b.quenmarrow-undo-" + U, false, false, false, true, false, false},
        {".quenmarrow-new-" + U, false, false, false, false, false, false},
        {".skill.quenmarrow-copy-" + U, false, false, false, false, false, false},
        {"skill.quenmarrow-new-" + U, false, false, false, false, false, false},
        {".skill.quenmarrow-backup-" + U, false, false, false, true, true, false},
        {".other.quenmarrow-backup-" + U, false, false, false, true, false, false},
        {"..skill.quenmarrow-new-" + U + ".quenmarrow-tomb-" + U2, false, false, false, true, true, false},
        // The tomb of the destination itself is a sibling name, never a side name.
        {".skill.quenmarrow-tomb-" + U, false, false, false, true, false, false},
        {"..other.quenmarrow-new-" + U + ".quenmarrow-tomb-" + U2, false, false, false, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_scratch_tomb_name(c.name), c.tomb);
        EXPECT_EQ(is_private_mkdir_name(c.name), c.mkdir);
        EXPECT_EQ(is_staging_replacement_name(c.name), c.replacement);
        EXPECT_EQ(is_generated_sibling_name(c.name), c.sibling);
        EXPECT_EQ(generated_side_name(c.name, "skill"), c.side_beside_skill);
        // Without a destination name the sibling forms are refused, and the tomb, replacement,
        // backup and revision names are accepted instead.
        EXPECT_EQ(generated_side_name(c.name, std::nullopt), c.side_in_staging);
    }
}

// The whole text must be the UUID: a "urn:uuid:" prefix or absent hyphens are refused, even though
// the digits are the same as in U.
TEST(GeneratedNames, CanonicalUuidIgnoresTheVariant) {
    EXPECT_TRUE(is_canonical_uuid(U));
    EXPECT_TRUE(is_canonical_uuid(VARIANT_C));
    EXPECT_FALSE(is_canonical_uuid(UPPER));
    EXPECT_FALSE(is_canonical_uuid(V1));
    EXPECT_FALSE(is_canonical_uuid(BARE));
    EXPECT_FALSE(is_canonical_uuid("urn:uuid:" + U));
}

// A plan id may itself contain hyphens, so the UUID has to be found from the end of the name:
// "0f1e-x_y-" plus U gives "0f1e-x_y". Unlike the predicates above, this parser also takes an
// uppercase or version 1 UUID.
TEST(GeneratedNames, MovedTransactionFolderGivesItsPlanId) {
    // These two sit on either side of the length limit: an id of 100 characters is returned, one
    // of 101 gives nothing.
    const std::string long_id(101, 'a');
    const std::string max_id(100, 'a');
    const struct {
        std::string name;
        // This is only a view, so the text a row passes must outlive the loop below.
        std::string_view prefix;
        std::optional<std::string> plan;
    } cases[] = {
        {".retiring-0f1e-x_y-" + U, kRetiringPrefix, "0f1e-x_y"},
        {".retained-plan-" + U, kRetainedPrefix, "plan"},
        {".retained-plan-" + U, kRetiringPrefix, std::nullopt},
        {".retiring-plan-" + UPPER, kRetiringPrefix, "plan"},
        {".retiring-plan-" + V1, kRetiringPrefix, "plan"},
        {".retiring--" + U, kRetiringPrefix, std::nullopt},
        {".retiring-a b-" + U, kRetiringPrefix, std::nullopt},
        {".retiring-" + long_id + "-" + U, kRetiringPrefix, std::nullopt},
        {".retiring-" + max_id + "-" + U, kRetiringPrefix, max_id},
        {".retiring-plan_" + U, kRetiringPrefix, std::nullopt},
        {".retiring-plan-" + BARE, kRetiringPrefix, std::nullopt},
        {".retiring-plan-" + U.substr(0, 35) + "g", kRetiringPrefix, std::nullopt},
        {".retiring-plan-" + U, ".retiring", std::nullopt},
        {"plan-" + U, kRetiringPrefix, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(moved_transaction_plan(c.name, c.prefix), c.plan);
    }
}

// A token is two decimals around one colon. Each may carry a single plus sign and leading zeros,
// so different texts can give the same pair: "+12:34" and "12:34" both parse to 12 and 34.
TEST(GeneratedNames, IdentityTokenParsesTwoUnsignedDecimals) {
    using Pair = std::pair<std::uint64_t, std::uint64_t>;
    // The largest 64-bit value, 18446744073709551615, parses on both sides. One more is refused on
    // either side rather than wrapped to 0. Spaces, a minus sign, an empty half and a third part
    // also give no identity.
    const struct {
        std::string token;
        std::optional<Pair> identity;
    } cases[] = {
        {"12:34", Pair{12, 34}},
        {"+12:34", Pair{12, 34}},
        {"012:7", Pair{12, 7}},
        {"5:+0", Pair{5, 0}},
        {"18446744073709551615:18446744073709551615", Pair{UINT64_MAX, UINT64_MAX}},
        {"18446744073709551616:1", std::nullopt},
        {"1:18446744073709551616", std::nullopt},
        {":34", std::nullopt},
        {"12:", std::nullopt},
        {"+:1", std::nullopt},
        {"1:2:3", std::nullopt},
        {"-1:2", std::nullopt},
        {" 1:2", std::nullopt},
        {"1:2 ", std::nullopt},
        {"++1:2", std::nullopt},
        {"12", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token);
        EXPECT_EQ(parse_identity_token(c.token), c.identity);
    }
}

}  // namespace
}  // namespace quenmarrow::plans
