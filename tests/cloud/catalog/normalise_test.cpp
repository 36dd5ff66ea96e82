// The catalog value rules, one table per function.
#include "cloud/catalog/normalise.h"

#include <gtest/gtest.h>

namespace quenmarrow::cloud::catalog {
namespace {

using Texts = std::vector<std::string>;
// A typed empty value, so that it can stand in the conditional below and be compared directly with
// the functions' results.
const std::optional<std::string> none;

TEST(CatalogIds, OrganizationIdUuidAndContentHash) {
    // The first character must be a letter or digit; later ones may also be one of - _ . : ~, as
    // in "9-x_y" and "Ab:c~d.e". The row with the NUL passes its length, since otherwise the
    // string would end at "a", which is accepted.
    const std::vector<std::pair<std::string, bool>> organization_ids = {
        {"a", true},
        {std::string(255, 'a'), true},
        {std::string(256, 'a'), false},
        {"_a", false},
        {"-a", false},
        {"a/b", false},
        {"a b", false},
        {"", false},
        {"Ab:c~d.e", true},
        {"9-x_y", true},
        {"a\xC3\xA9", false},
        {std::string("a\0b", 3), false},
    };
    // An accepted id comes back unchanged, upper case included; unlike uuids and hashes, it is not
    // lowered anywhere.
    for (const auto& [text, accepted] : organization_ids)
        EXPECT_EQ(organization_id(text), accepted ? std::optional(text) : none) << text;

    // is_uuid only judges, so both cases pass and lowering is left to others. The row ending in
    // "abcdef-0123456789" has the right 36 characters but its last hyphen two places late, so
    // checking length and alphabet alone would not do.
    const std::vector<std::pair<std::string, bool>> uuids = {
        {"0a1b2c3d-4e5f-6789-abcd-ef0123456789", true},
        {"0A1B2C3D-4E5F-6789-ABCD-EF0123456789", true},
        {"{0a1b2c3d-4e5f-6789-abcd-ef0123456789}", false},
        {"0a1b2c3d4e5f6789abcdef0123456789", false},
        {"0a1b2c3d-4e5f-6789-abcd-ef0123456789-0000", false},
        {"0a1b2c3d-4e5f-6789-abcd-ef012345678", false},
        {"0a1b2c3d-4e5f-6789-abcd-ef012345678g", false},
        {"0a1b2c3d-4e5f-6789-abcd-ef01234567890", false},
        {"0a1b2c3d-4e5f-6789-abcdef-0123456789", false},
        {"", false},
    };
    for (const auto& [text, expected] : uuids) EXPECT_EQ(is_uuid(text), expected) << text;

    // Exactly 64 hex digits, returned in lower case. The "g" row below has the right length, so it
    // fails on the digit alone.
    EXPECT_EQ(content_hash(std::string(32, 'A') + std::string(32, '9')),
              std::string(32, 'a') + std::string(32, '9'));
    for (const std::string& bad :
         Texts{std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g", std::string()})
        EXPECT_EQ(content_hash(bad), none) << bad;
}

// The other fields keep their defaults, so in the table below only slug and title can decide the
// result.
CloudSkill skill_with(std::optional<std::string> slug, std::string title) {
    CloudSkill skill;
    skill.slug = std::move(slug);
    skill.title = std::move(title);
    return skill;
}

TEST(CatalogValues, SlugTrimmedOrFromTheTitle) {
    // A slug is trimmed, then taken whole or not at all: "a b" is not repaired to "a-b", and 101
    // characters are not cut to 100. In both cases the title supplies the slug. The last row has
    // neither a usable slug nor a usable title, so callers must be ready for an empty result.
    const std::vector<std::tuple<std::optional<std::string>, std::string, std::string>> cases = {
        {" my-skill ", "Title", "my-skill"},
        {"A.b_c-1", "Title", "A.b_c-1"},
        {".x", "My Title", "my-title"},
        {"---", "My Title", "my-title"},
        {std::string(101, 'a'), "My Title", "my-title"},
        {std::string(100, 'a'), "My Title", std::string(100, 'a')},
        {"a b", "My Title", "my-title"},
        {"", "My Title", "my-title"},
        {std::nullopt, "My Title", "my-title"},
        {"---", "\xE2\x98\x85\xE2\x98\x85", ""},
    };
    for (const auto& [slug, title, expected] : cases)
        EXPECT_EQ(cloud_slug(skill_with(slug, title)), expected) << title;
}

TEST(CatalogValues, TagsAreTrimmedCutDeduplicatedAndCapped) {
    // Duplicates are found after trimming and with case kept, so " a " repeats "a" but "A" does
    // not.
    EXPECT_EQ(cloud_tags({"a", " a ", "A"}), (Texts{"a", "A"}));
    // A control character inside a tag drops the whole tag, where cloud_notes would only remove
    // the character. The "d" is a literal of its own because the hex escape before it would
    // otherwise swallow it.
    EXPECT_EQ(cloud_tags({"a\tb", "", "  ", "x\x7Fy",
                          "c\xC2\x85"
                          "d",
                          "c\xC2\x90", "ok"}),
              (Texts{"ok"}));
    // Cut to 80 characters, then trimmed again.
    EXPECT_EQ(cloud_tags({std::string(79, 'x') + " y"}), (Texts{std::string(79, 'x')}));
    std::string accented;
    for (int i = 0; i < 90; ++i) accented += "\xC3\xA9";
    // 90 characters are cut to 80, and at two bytes each that leaves 160.
    EXPECT_EQ(cloud_tags({accented}).at(0).size(), 160u);
    Texts sixty;
    for (int i = 0; i < 60; ++i) sixty.push_back("t" + std::to_string(i));
    EXPECT_EQ(cloud_tags(sixty), Texts(sixty.begin(), sixty.begin() + 50));
    // Skipped entries do not count towards the 50.
    Texts with_blanks(10, " ");
    // The ten blanks come first: if they used up places, only 40 of the 60 tags would be returned.
    with_blanks.insert(with_blanks.end(), sixty.begin(), sixty.end());
    EXPECT_EQ(cloud_tags(with_blanks).size(), 50u);
}

TEST(CatalogValues, NotesArtworkCategoryAndPack) {
    // Control characters except tab and newline are removed before trimming. In the fourth row
    // that order matters: the blanks around "x" reach the ends only once the controls are gone. A
    // no-break space is trimmed too, and notes with nothing left become empty.
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> notes = {
        {std::nullopt, std::nullopt},
        {"a\rb\tc\nd", "ab\tc\nd"},
        {" \t\n ", std::nullopt},
        {"\r\x01 x \x7F\xC2\x9F", "x"},
        {"caf\xC3\xA9 \xC2\xA0", "caf\xC3\xA9"},
        {std::string(5000, 'n') + " tail", std::string(5000, 'n')},
    };
    for (const auto& [text, expected] : notes)
        EXPECT_EQ(cloud_notes(text), expected) << text.value_or("(none)");

    // Up to 40 letters, digits, hyphens or underscores after trimming. A longer name is refused,
    // not cut, since a shortened one would name something else.
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> artwork = {
        {" art-1 ", "art-1"},
        {std::string(40, 'a'), std::string(40, 'a')},
        {std::string(41, 'a'), none},
        {"a b", none},
        {"a.b", none},
        {"  ", none},
        {std::nullopt, none},
        {"A_z-9", "A_z-9"},
    };
    for (const auto& [text, expected] : artwork)
        EXPECT_EQ(cloud_artwork(text), expected) << text.value_or("(none)");

    // The first entry that is not blank wins, trimmed; "Later" is never reached.
    EXPECT_EQ(cloud_category({"", " ", " Tools ", "Later"}), "Tools");
    EXPECT_EQ(cloud_category({" ", ""}), none);

    // The first argument is only a gate: it must be present and not blank, but the result is
    // always the second one, trimmed and cut to 200 characters.
    EXPECT_EQ(cloud_pack("", "Pack"), none);
    EXPECT_EQ(cloud_pack(" ", "Pack"), none);
    EXPECT_EQ(cloud_pack(std::nullopt, "Pack"), none);
    EXPECT_EQ(cloud_pack("Pub", " "), none);
    EXPECT_EQ(cloud_pack("Pub", std::nullopt), none);
    EXPECT_EQ(cloud_pack("Pub", " Pack "), "Pack");
    EXPECT_EQ(cloud_pack("Pub", std::string(201, 'p')), std::string(200, 'p'));
}

TEST(CatalogValues, CompatibleAgents) {
    // Trimming comes before the duplicate check, so both spellings of "codex" count as one.
    EXPECT_EQ(compatible_agents({{"codex"}, {" codex "}, {""}, {"  "}, {"claude"}}),
              (Texts{"codex", "claude"}));
    // Cut to 80 characters and not trimmed again: the blank at 80 stays.
    const std::string ninety = std::string(79, 'a') + " " + std::string(10, 'b');
    EXPECT_EQ(compatible_agents({{ninety}}), (Texts{std::string(79, 'a') + " "}));
    std::vector<CloudSource> many;
    // 55 distinct names, so only the cap can bring the count down to 50.
    for (int i = 0; i < 55; ++i) many.push_back({"agent" + std::to_string(i)});
    EXPECT_EQ(compatible_agents(many).size(), 50u);
}

TEST(CatalogValues, TargetRevisionForDevice) {
    const std::string uuid = "0A1B2C3D-4E5F-6789-ABCD-EF0123456789";
    const std::string lower_uuid = "0a1b2c3d-4e5f-6789-abcd-ef0123456789";
    const std::string hash(64, 'C');
    const std::string lower_hash(64, 'c');
    struct Case {
        std::optional<CloudRevision> revision;
        std::optional<TargetRevision> expected;
    };
    // The id and the hash must both be valid or there is no target at all. A version below 1 or
    // missing costs only the version. Mind the field order: CloudRevision starts with the id,
    // TargetRevision with the version.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt},
        {CloudRevision{std::nullopt, 3, hash}, std::nullopt},
        {CloudRevision{uuid, 3, hash.substr(1)}, std::nullopt},
        {CloudRevision{"r1", 3, hash}, std::nullopt},
        {CloudRevision{uuid, 3, hash}, TargetRevision{3, lower_uuid, lower_hash}},
        {CloudRevision{uuid, 0, hash}, TargetRevision{std::nullopt, lower_uuid, lower_hash}},
        {CloudRevision{uuid, -1, hash}, TargetRevision{std::nullopt, lower_uuid, lower_hash}},
        {CloudRevision{uuid, std::nullopt, hash}, TargetRevision{std::nullopt, lower_uuid, lower_hash}},
    };
    for (const auto& each : cases) {
        CloudSkill skill;
        skill.current_revision = each.revision;
        EXPECT_EQ(target_revision_for_device(skill), each.expected);
    }
}

}  // namespace
}  // namespace quenmarrow::cloud::catalog
