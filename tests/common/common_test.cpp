// Shared helpers: identifier and token forms, hashing, UTF-8, time text and
// component-wise path comparison.
#include <gtest/gtest.h>

#include <set>

#include "common/base64url.h"
#include "common/path_compare.h"
#include "common/random.h"
#include "common/sha256.h"
#include "common/time_text.h"
#include "common/utf8.h"
#include "common/uuid.h"

namespace qc = quenmarrow::common;
using namespace std::chrono;

// Checks each helper against fixed texts and byte sequences, with round trips where a parser and a
// writer exist for the same form. Most tests pair accepted input with near misses that differ in
// one detail, so loosening a rule breaks a named row. The generated identifiers have no fixed
// value and are checked for form and for being different. The tests are independent, but the one
// that makes the random sources fail must switch them back on for those that run after it.
TEST(Identifiers, UuidsAndTokensHaveTheirFormsAndDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        auto id = qc::new_uuid_v4();
        EXPECT_TRUE(qc::is_uuid_text(id)) << id;
        auto token = qc::new_hex_token();
        EXPECT_EQ(token.size(), 32u);
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
        seen.insert(id);
        seen.insert(token);
    }
    // 50 rounds add one UUID and one token each, so a single repeat would leave fewer than 100.
    EXPECT_EQ(seen.size(), 100u);
}

// Recognition takes just lower-case version 4 text: 169f fails on its version digit and c165 on
// its variant digit. Braces, missing dashes and a wrong length fail too.
TEST(Identifiers, UuidRecognitionIsExact) {
    EXPECT_TRUE(qc::is_uuid_text("0f8fad5b-d9cb-469f-a165-70867728950e"));
    for (const char* text :
         {"0F8FAD5B-D9CB-469F-A165-70867728950E", "0f8fad5bd9cb469fa16570867728950e",
          "{0f8fad5b-d9cb-469f-a165-70867728950e}", "0f8fad5b-d9cb-169f-a165-70867728950e",
          "0f8fad5b-d9cb-469f-c165-70867728950e", "0f8fad5b-d9cb-469f-a165-70867728950",
          "0f8fad5b-d9cb-469f-a165-70867728950e0", "0f8fad5b_d9cb-469f-a165-70867728950e", ""})
        EXPECT_FALSE(qc::is_uuid_text(text)) << text;
}

// Parsing is wider than recognition: this text has mixed case, version 1 and variant digit c, and
// is still read.
TEST(Identifiers, UuidParsingTakesEitherCaseAndRendersLowerCase) {
    auto bytes = qc::parse_uuid_text("0F8FAD5B-d9cb-169F-c165-70867728950e");
    ASSERT_TRUE(bytes);
    // Bytes keep the order of the text, so the first pair of digits is byte 0 and the last is byte
    // 15.
    EXPECT_EQ((*bytes)[0], 0x0f);
    EXPECT_EQ((*bytes)[15], 0x0e);
    EXPECT_EQ(qc::uuid_text(*bytes), "0f8fad5b-d9cb-169f-c165-70867728950e");
    // In a16-570867728950e a dash has moved by one place while the length stays 36, so the length
    // alone is not enough to accept a text.
    for (const char* text : {"0f8fad5bd9cb469fa16570867728950e", "{0f8fad5b-d9cb-469f-a165-70867728950e}",
                             "0f8fad5b-d9cb-469f-a165-70867728950", "0f8fad5b-d9cb-469f-a165-70867728950e0",
                             "0f8fad5b_d9cb-469f-a165-70867728950e", "0f8fad5b-d9cb-469f-a165-70867728950g",
                             "0f8fad5b-d9cb-469f-a16-570867728950e", ""})
        EXPECT_FALSE(qc::parse_uuid_text(text)) << text;
}

TEST(Sha256, KnownDigestsAndIncrementalUse) {
    EXPECT_EQ(qc::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    qc::Sha256 hasher;
    hasher.update("a");
    hasher.update("bc");
    // Two updates of "a" and "bc" must give the digest of "abc". Finishing also resets the hasher,
    // which the next update relies on.
    EXPECT_EQ(hasher.finish_hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    hasher.update("abc");
    EXPECT_EQ(hasher.finish_hex(), qc::sha256_hex("abc"));
    auto raw = qc::sha256_bytes("abc");
    EXPECT_EQ(qc::hex_lower(raw.data(), raw.size()), qc::sha256_hex("abc"));
}

TEST(Base64Url, AlphabetAndUnpaddedTails) {
    // One, two and four bytes give two, three and six characters, with no padding. The bytes fb ff
    // bf split into the six-bit values 62, 63, 62, 63, which are the two characters where this
    // alphabet differs from plain Base64.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg"},
        {"fo", "Zm8"},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg"},
        {"\xfb\xff\xbf", "-_-_"},
        {"\x04\x10\x83", "BBCD"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(qc::base64url_encode(bytes.data(), bytes.size()), text);
}

TEST(Random, TryFillReportsFailureInsteadOfStopping) {
    unsigned char a[32]{}, b[32]{};
    ASSERT_TRUE(qc::try_fill_random(a, sizeof a));
    ASSERT_TRUE(qc::try_fill_random(b, sizeof b));
    // Two 32-byte fills could be equal by chance, but so rarely that equality means the buffer was
    // not filled.
    EXPECT_NE(std::string(a, a + 32), std::string(b, b + 32));
#ifdef QM_TEST_BUILD
    qc::fail_random_sources_for_test(true);
    EXPECT_FALSE(qc::try_fill_random(a, sizeof a));
    // A request for no bytes succeeds even now, because it needs no source.
    EXPECT_TRUE(qc::try_fill_random(a, 0));
    qc::fail_random_sources_for_test(false);
#endif
}

TEST(Utf8, Validation) {
    struct Case {
        std::string_view text;
        bool valid;
    };
    // The last case gives its length explicitly, since a view made from the bare literal would end
    // at the NUL.
    for (auto [text, valid] :
         {Case{"plain", true}, Case{"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", true},
          Case{"\xc0\xaf", false} /* overlong */, Case{"\xed\xa0\x80", false} /* surrogate */,
          Case{"\xf4\x90\x80\x80", false} /* above U+10FFFF */, Case{"\xe2\x82", false}, Case{"\x80", false},
          Case{std::string_view("a\0b", 3), true}})
        EXPECT_EQ(qc::is_valid_utf8(text), valid) << testing::PrintToString(std::string(text));
    // Long ASCII runs are read a word at a time: a sequence at any offset
    // around a word's edge is still judged, and the run's length is exact.
    for (std::size_t offset = 0; offset < 20; ++offset)
        for (auto [sequence, valid] : {Case{"\xc3\xa9", true}, Case{"\xff", false}, Case{"\xe2\x82", false},
                                       Case{"\xed\xa0\x80", false}, Case{"\x7f", true}}) {
            // The tail runs from 0 to 8 bytes as the offset grows, so the sequence also meets
            // different distances to the end of the text.
            const std::string text =
                std::string(offset, 'a') + std::string(sequence) + std::string(offset % 9, 'b');
            EXPECT_EQ(qc::is_valid_utf8(text), valid) << offset << testing::PrintToString(text);
            const bool ascii = sequence == "\x7f";
            // 0x7f is still ASCII, so the run covers the whole text; the other sequences start
            // with a high byte and stop the run at the offset.
            EXPECT_EQ(qc::ascii_run(text), ascii ? text.size() : offset) << offset;
        }
    for (std::size_t offset = 0; offset < 20; ++offset)
        for (char control : {'\0', '\x01', '\x1f'}) {
            const std::string text = std::string(offset, ' ') + control + std::string(9, '~');
            // With the flag set, bytes below 0x20 end the run as well, while the space and tilde
            // around them do not.
            EXPECT_EQ(qc::ascii_run(text, true), offset) << offset << int(control);
            EXPECT_EQ(qc::ascii_run(text), text.size()) << offset;
        }
}

// The text has 8 bytes but 4 scalars, of 1, 2, 4 and 1 bytes. A limit of 2 keeps 3 bytes, so a cut
// never splits a sequence.
TEST(Utf8, CountingAndCuttingByScalars) {
    std::string_view text = "a\xc3\xa9\xf0\x9f\x98\x80z";  // a é 😀 z
    EXPECT_EQ(qc::count_scalars(text), 4u);
    EXPECT_EQ(qc::truncate_scalars(text, 0), "");
    EXPECT_EQ(qc::truncate_scalars(text, 2), "a\xc3\xa9");
    EXPECT_EQ(qc::truncate_scalars(text, 3), "a\xc3\xa9\xf0\x9f\x98\x80");
    EXPECT_EQ(qc::truncate_scalars(text, 9), text);
}

TEST(Utf8, WhiteSpaceTrimUsesTheUnicodeProperty) {
    // U+3000 ideographic space, U+00A0, U+2028 and U+0085 trim; U+200B (zero width) is not White_Space.
    EXPECT_EQ(qc::trim_white_space("\xe3\x80\x80\xc2\xa0 \t x y\xe2\x80\xa8\xc2\x85\n"), "x y");
    EXPECT_EQ(qc::trim_white_space("\xe2\x80\x8bx"), "\xe2\x80\x8bx");
    EXPECT_EQ(qc::trim_white_space(" \xe2\x80\x80 "), "");
    // An invalid byte is not white space: the space after it goes, and the byte itself stays.
    EXPECT_EQ(qc::trim_white_space("x\xff "), "x\xff");
    EXPECT_FALSE(qc::is_white_space(U'\u200b'));
    EXPECT_TRUE(qc::is_white_space(U'\u205f'));
}

TEST(Utf8, LossyTextReplacesEachInvalidSubpart) {
    // The literals are split because a hex escape would otherwise swallow the following b or c as
    // more digits. The cut-off pair e2 82 becomes one replacement character, not two.
    EXPECT_EQ(qc::to_lossy_utf8("a\xff"
                                "b\xe2\x82"
                                "c"),
              "a\xef\xbf\xbd"
              "b\xef\xbf\xbd"
              "c");
    EXPECT_EQ(qc::to_lossy_utf8("\xf0\x9f\x98\x80"), "\xf0\x9f\x98\x80");
}

TEST(TimeText, WritesAsFewFractionDigitsAsNeeded) {
    auto base = sys_days{2024y / 2 / 29} + 13h + 5min + 9s;
    struct Case {
        system_clock::duration extra;
        const char* text;
    };
    // The fraction has 0, 3, 6 or 9 digits: 120ms is written .120 and 1us is written .000001.
    for (auto [extra, text] :
         {Case{0ns, "2024-02-29T13:05:09+00:00"}, Case{120ms, "2024-02-29T13:05:09.120+00:00"},
          Case{1us, "2024-02-29T13:05:09.000001+00:00"},
          Case{123456789ns, "2024-02-29T13:05:09.123456789+00:00"}}) {
        EXPECT_EQ(qc::rfc3339_utc(base + extra), text);
        EXPECT_EQ(qc::parse_rfc3339(text), base + extra);
    }
    // This time is half a second before the epoch, so its count is negative. Seconds must be
    // rounded down, since rounding toward zero would give the wrong second.
    EXPECT_EQ(qc::rfc3339_utc(sys_days{1969y / 12 / 31} + 23h + 59min + 59s + 500ms),
              "1969-12-31T23:59:59.500+00:00");
}

TEST(TimeText, ParsesOffsetsAndRejectsMalformedText) {
    auto expected = sys_days{2024y / 1 / 1} + 0h;
    EXPECT_EQ(qc::parse_rfc3339("2024-01-01T00:00:00Z"), expected);
    EXPECT_EQ(qc::parse_rfc3339("2024-01-01T02:30:00+02:30"), expected);
    // 23:00 at -01:00 is midnight UTC of the next day. The tenth fraction digit is below a
    // nanosecond and is dropped.
    EXPECT_EQ(qc::parse_rfc3339("2023-12-31T23:00:00.0000000001-01:00"), expected);
    // A time needs an offset with a colon, a T between date and time, a real calendar date, an
    // hour below 24 and digits after the point.
    for (const char* text :
         {"2024-01-01T00:00:00", "2024-02-30T00:00:00Z", "2024-01-01 00:00:00Z", "2024-01-01T24:00:00Z",
          "2024-01-01T00:00:00.Z", "2024-01-01T00:00:00+0100", "2024-01-01T00:00:00Zx", ""})
        EXPECT_FALSE(qc::parse_rfc3339(text)) << text;
}

// The clock holds signed 64-bit nanoseconds: dates outside its range give no
// time instead of wrapping round to another date.
TEST(TimeText, DatesOutsideTheClockRangeGiveNoTime) {
    // 16.854775808 is one nanosecond past the last time, and 00:12:43 without a fraction lies just
    // before the first. An offset of +00:01 moves midnight back only to 23:59, which is still too
    // late.
    for (const char* text : {"0000-01-01T00:00:00Z", "2300-01-01T00:00:00Z", "9999-12-31T23:59:59.999999999Z",
                             "1677-09-21T00:12:43Z", "2262-04-11T23:47:17Z", "2262-04-11T23:47:16.854775808Z",
                             "2262-04-11T23:47:16Z-", "2262-04-12T00:00:00+00:01"})
        EXPECT_FALSE(qc::parse_rfc3339(text)) << text;
    EXPECT_EQ(qc::parse_rfc3339("1970-01-01T00:00:00Z"), system_clock::time_point{});
    EXPECT_EQ(qc::parse_rfc3339("2262-04-11T23:47:16Z"), sys_days{2262y / 4 / 11} + 23h + 47min + 16s);
    EXPECT_EQ(qc::parse_rfc3339("2262-04-11T23:47:16.854775807Z"), system_clock::time_point::max());
    EXPECT_EQ(qc::parse_rfc3339("1677-09-21T00:12:43.145224192Z"), system_clock::time_point::min());
    // Both ends of the range are written as they are read.
    EXPECT_EQ(qc::rfc3339_utc(system_clock::time_point::max()), "2262-04-11T23:47:16.854775807+00:00");
    EXPECT_EQ(qc::rfc3339_utc(system_clock::time_point::min()), "1677-09-21T00:12:43.145224192+00:00");
    // An offset can bring a date inside the range back into it.
    EXPECT_EQ(qc::parse_rfc3339("2262-04-12T00:47:16+01:00"), sys_days{2262y / 4 / 11} + 23h + 47min + 16s);
}

TEST(PathCompare, ComponentWiseEqualityOrderAndPrefix) {
    // Repeated and trailing slashes and "." components do not count.
    EXPECT_TRUE(qc::same_path("/a//b/./c/", "/a/b/c"));
    EXPECT_FALSE(qc::same_path("/a/b", "a/b"));
    // A ".." is kept as a component and not resolved against its parent.
    EXPECT_FALSE(qc::same_path("/a/b", "/a/b/.."));
    // "/a/b" < "/a-b": component-wise, although '-' sorts before '/' as bytes.
    EXPECT_LT(qc::compare_paths("/a/b", "/a-b"), 0);
    EXPECT_LT(qc::compare_paths("/a", "/a/b"), 0);
    // Bytes compare as unsigned: 0xc3 is above 'z', though as a signed char it would be negative
    // and sort first.
    EXPECT_GT(qc::compare_paths("/a/\xc3\xa9", "/a/z"), 0);
    EXPECT_EQ(qc::compare_paths("x/", "./x"), 0);

    EXPECT_TRUE(qc::path_starts_with("/a/b/c", "/a/b/"));
    EXPECT_TRUE(qc::path_starts_with("/a/b", "/a//b"));
    // The prefix must end at a component boundary, so bc does not start with b.
    EXPECT_FALSE(qc::path_starts_with("/a/bc", "/a/b"));
    EXPECT_FALSE(qc::path_starts_with("/a", "/a/b"));
    EXPECT_FALSE(qc::path_starts_with("a/b", "/a"));
}
