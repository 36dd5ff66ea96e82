// The buffered JSON value: object members stay in their order, repeated keys
// included, so a record reader can report "duplicate field" and find a tag
// wherever it stands. Values parsed from text carry where each one ended.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/error.h"

namespace quenmarrow::json {

struct Buffered {
    enum class Kind { null, boolean, integer, unsigned_integer, floating, string, array, object };
    struct Member;

    Kind kind = Kind::null;
    bool boolean = false;
    std::int64_t integer = 0;            // Kind::integer: always negative
    std::uint64_t unsigned_integer = 0;  // Kind::unsigned_integer: every integer >= 0
    double floating = 0;
    std::string text;
    std::vector<Buffered> items;
    std::vector<Member> members;
    // Where the value ended in the text it was read from (line, and the column
    // of its last byte); absent for values that did not come from text.
    std::optional<Position> end;

    // Scalars; an integer >= 0 is always held as unsigned.
    static Buffered of_bool(bool value);
    static Buffered of_integer(std::int64_t value);
    static Buffered of_unsigned(std::uint64_t value);
    static Buffered of_float(double value);
    static Buffered of_string(std::string value);

    bool is_null() const noexcept { return kind == Kind::null; }
    bool is_object() const noexcept { return kind == Kind::object; }
    bool is_array() const noexcept { return kind == Kind::array; }
    bool is_string() const noexcept { return kind == Kind::string; }
    // The last member with this key, or null.
    const Buffered* find(std::string_view key) const;
    // An error located at this value (no position for values not from text).
    Error error(std::string message) const { return Error(std::move(message), end); }
    // The value found, as error messages describe it: null, boolean `true`,
    // integer `5`, floating point `1.5`, string "abc", sequence, map.
    std::string describe() const;

    // Kind, value, members in order and where each ended, all alike.
    bool operator==(const Buffered&) const = default;
};

struct Buffered::Member {
    std::string key;
    std::optional<Position> key_end;
    Buffered value;
    bool operator==(const Member&) const = default;
};

// Arrays and objects nest at most this deep on every path: parsed text,
// generic values handed in, and the writers.
inline constexpr std::size_t kMaxDepth = 128;

// Exactly one JSON value, whitespace around it allowed (and nothing else after
// it, a NUL byte included); nesting deeper than kMaxDepth is refused. Syntax
// errors carry their position.
Read<Buffered> parse_buffered(std::string_view text);
// The same through the full parser alone, which every text the plain reader
// (plain_reader.h) declines goes to; the plain reader must agree with it.
Read<Buffered> parse_buffered_fully(std::string_view text);

// "duplicate field `{key}`" at the first key, in the order of the text, that
// repeats an earlier key of the same object anywhere in `node`; none if no
// object repeats a key.
std::optional<Error> first_repeated_key(const Buffered& node);

}  // namespace quenmarrow::json
