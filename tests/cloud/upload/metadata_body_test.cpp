// The bodies of the metadata and favourite pushes, byte for byte.
#include "cloud/upload/metadata_body.h"

#include <gtest/gtest.h>

namespace quenmarrow::cloud::upload {
namespace {

// Sets only the id and leaves the rest at its defaults, so each test shows exactly the fields it
// depends on.
database::CloudUploadSource bare() {
    database::CloudUploadSource source;
    source.skill_id = "skill-1";
    return source;
}

// Runs both steps, cleaning the source and then writing it out. Without a version the text has no
// expectedMetadataVersion key.
std::string text(const database::CloudUploadSource& source,
                 std::optional<std::int64_t> version = std::nullopt) {
    return metadata_body_text(metadata_body(source, version));
}

// What a source without usable values becomes: nulls, an empty tag list and the fallback title,
// with no artwork or version key.
constexpr std::string_view kMinimal =
    R"({"category":null,"description":null,"notes":null,"packName":null,"publisherName":null,"tags":[],)"
    R"("title":"Untitled skill"})";

TEST(MetadataBody, EveryValueIsCleanedAndKeysGoInByteOrder) {
    database::CloudUploadSource source = bare();
    source.title = " My Skill ";
    source.description = "  Writes things.  ";
    source.publisher_name = " Acme ";
    source.pack_name = " Tools ";
    // The two blank entries are passed over, and "Writing" is used after trimming.
    source.categories = {"", "  ", " Writing "};
    // " a " and "a" are the same tag once trimmed, so one of them remains, and the empty entry is
    // dropped.
    source.tags = {" a ", "b", "a", ""};
    // The control character is removed without leaving a space, which gives "Lineone".
    source.notes = "Line\u0007one";
    source.artwork = " sun-rise_2 ";
    EXPECT_EQ(text(source, 7),
              R"({"artwork":"sun-rise_2","category":"Writing","description":"Writes things.",)"
              R"("expectedMetadataVersion":7,"notes":"Lineone","packName":"Tools","publisherName":"Acme",)"
              R"("tags":["a","b"],"title":"My Skill"})");
}

TEST(MetadataBody, AbsentValuesAreNullAndOptionalKeysAreLeftOut) {
    database::CloudUploadSource source = bare();
    // A pack needs a publisher. The publisher name below is only spaces and counts as absent, so
    // the pack name becomes null too.
    source.pack_name = "Pack without a publisher";
    source.description = " \n ";
    source.publisher_name = "   ";
    EXPECT_EQ(text(source), kMinimal);
    // Only a positive version is sent; 0 and -1 give the same text as no version at all.
    for (std::int64_t version : {0, -1}) EXPECT_EQ(text(source, version), kMinimal) << version;
    // Too long by one character, a space inside, and empty: each leaves the artwork key out
    // instead of sending a null.
    for (std::string artwork : {std::string(41, 'a'), std::string("sun rise"), std::string("")}) {
        source.artwork = artwork;
        EXPECT_EQ(text(source), kMinimal) << artwork;
    }
    source.artwork = std::string(40, 'a');
    EXPECT_TRUE(text(source).starts_with(R"({"artwork":")" + std::string(40, 'a') + R"(","category":null,)"));
}

TEST(MetadataBody, TitlesAreCutByCharactersAndBlankOnesNamed) {
    database::CloudUploadSource source = bare();
    // The accented letter is one character but two bytes in UTF-8. With 299 more it makes 300
    // characters in 301 bytes, so the cut removes only the "x"; a limit counted in bytes would
    // lose a "t" as well.
    source.title = "\u00e9" + std::string(299, 't') + "x";
    EXPECT_EQ(metadata_body(source, std::nullopt).title, "\u00e9" + std::string(299, 't'));
    // U+3000 is a wide space outside ASCII, so trimming has to know Unicode spaces for this title
    // to count as blank.
    source.title = " \u3000\t ";
    EXPECT_EQ(metadata_body(source, std::nullopt).title, "Untitled skill");
    source.description = std::string(5001, 'd');
    EXPECT_EQ(metadata_body(source, std::nullopt).description, std::string(5000, 'd'));
}

TEST(FavoriteBody, IsTheOneFlag) {
    EXPECT_EQ(favorite_body_text(true), R"({"favorite":true})");
    EXPECT_EQ(favorite_body_text(false), R"({"favorite":false})");
}

}  // namespace
}  // namespace quenmarrow::cloud::upload
