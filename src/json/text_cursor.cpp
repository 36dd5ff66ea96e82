// One pass over the bytes with no token buffer: strings are copied in runs,
// numbers converted in place (from_chars rounds as strtod does, in any locale),
// and each container takes its values at its close in one allocation of the
// exact size, from vectors kept per depth. Where a value ends is counted as the
// full parser counts it: after a string's closing quote, a number's last digit,
// a literal's last letter, a container's closing bracket.
#include "json/text_cursor.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>

namespace quenmarrow::json {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_continuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// The length of the well-formed UTF-8 sequence of two to four bytes at `at`, 0 if there is none.
std::size_t utf8_sequence(const char* at, const char* end) {
    // Bytes are compared as unsigned char, because a plain char may be signed and would make every
    // byte from 0x80 up negative.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(at[i]); };
    const auto left = static_cast<std::size_t>(end - at);
    const unsigned char lead = byte(0);
    // C0 and C1 are left out as leads: they could only spell a code below 0x80 in two bytes, an
    // overlong form.
    if (lead >= 0xC2 && lead <= 0xDF) return left >= 2 && is_continuation(byte(1)) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        // The length is tested first, so no byte at or past `end` is read.
        if (left < 3 || !is_continuation(byte(2))) return 0;
        const unsigned char second = byte(1);
        // The second byte's range depends on the lead: after E0, anything below A0 would be an
        // overlong form of a code under U+0800; after ED, anything above 9F would encode a
        // surrogate.
        const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
        return second >= low && second <= high ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (left < 4 || !is_continuation(byte(2)) || !is_continuation(byte(3))) return 0;
        const unsigned char second = byte(1);
        // After F0, a second byte below 90 would be overlong; after F4, one above 8F would pass
        // U+10FFFF, as F4 90 80 80 would be U+110000.
        const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
        return second >= low && second <= high ? 4 : 0;
    }
    return 0;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Moves what was gathered into the container's own vector, of the exact size.
template <class T>
void take(std::vector<T>& gathered, std::vector<T>& into) {
    // The iterators are random access, so assign knows the count before it allocates. The clear()
    // below keeps the capacity of `gathered` for the next container at the same depth.
    into.assign(std::make_move_iterator(gathered.begin()), std::make_move_iterator(gathered.end()));
    gathered.clear();
}

}  // namespace

// `depth` counts the containers open around this value. Only entries() tests it, so a scalar
// inside the deepest permitted container is still read. `out` must be fresh, since string()
// appends to its text, and after false it may be half filled.
bool TextCursor::value(Buffered& out, std::size_t depth) {
    if (at_ == end_) return false;
    switch (*at_) {
        case '{': return object(out, depth);
        case '[': return array(out, depth);
        case '"':
            out.kind = Buffered::Kind::string;
            if (!string(out.text)) return false;
            out.end = here();
            return true;
        case 't': return literal(out, "true", Buffered::Kind::boolean, true);
        case 'f': return literal(out, "false", Buffered::Kind::boolean, false);
        case 'n': return literal(out, "null", Buffered::Kind::null, false);
        // Stray bytes come here too; number() refuses whatever does not start with a minus sign or
        // a digit.
        default: return number(out);
    }
}

bool TextCursor::skip(std::size_t depth) {
    // At the end of the text next() gives NUL, which falls to the default case, where number()
    // returns false.
    switch (next()) {
        // One key buffer serves all depths: key() has finished with it before the nested skip()
        // overwrites it.
        case '{': return entries(depth, '}', [&] { return key(skipped_key_) && skip(depth + 1); });
        case '[': return entries(depth, ']', [&] { return skip(depth + 1); });
        case '"': return string_bytes<false>(nullptr);
        case 't': return literal("true");
        case 'f': return literal("false");
        case 'n': return literal("null");
        default: {
            // The number is converted although it is dropped, so that one out of range is refused
            // here just as value() refuses it.
            Number number_here;
            return number(number_here);
        }
    }
}

bool TextCursor::literal(std::string_view word) {
    // The size test comes first so that memcmp stays within the text. What follows the word is not
    // looked at: in "truex" the x is left for entries() or finished() to refuse.
    if (static_cast<std::size_t>(end_ - at_) < word.size() || std::memcmp(at_, word.data(), word.size()) != 0)
        return false;
    at_ += word.size();
    return true;
}

bool TextCursor::literal(Buffered& out, std::string_view word, Buffered::Kind kind, bool flag) {
    if (!literal(word)) return false;
    out.kind = kind;
    out.boolean = flag;
    out.end = here();
    return true;
}

// An object or an array: `entry` gathers one member or item into open_[depth];
// at the close they move into the container's own vectors.
template <class Entry>
bool TextCursor::gathered(Buffered& out, std::size_t depth, Buffered::Kind kind, char close, const Entry& entry) {
    out.kind = kind;
    // This may move the whole of open_, and a nested container can trigger it while an outer one
    // is still gathering. No reference to open_[depth] may therefore be held across a call to
    // value().
    if (open_.size() <= depth) open_.resize(depth + 1);
    // On failure the entries gathered so far stay in open_[depth], and a later container at that
    // depth would take them as its own. A cursor that has returned false must not be used to build
    // further values.
    if (!entries(depth, close, entry)) return false;
    take(open_[depth].members, out.members);
    take(open_[depth].items, out.items);
    out.end = here();
    return true;
}

bool TextCursor::object(Buffered& out, std::size_t depth) {
    return gathered(out, depth, Buffered::Kind::object, '}', [&] {
        // This also refuses a trailing comma: in {"a":1,} the entry after the comma starts at the
        // closing brace.
        if (at_ == end_ || *at_ != '"') return false;
        Buffered::Member member;
        if (!string(member.key)) return false;
        // Taken before the white space and the colon are passed, so it marks the key's closing
        // quote. Key, value and container ends are asked for in growing order, which spares
        // TextPositions a rescan.
        member.key_end = here();
        skip_space();
        if (at_ == end_ || *at_ != ':') return false;
        ++at_;
        skip_space();
        if (!value(member.value, depth + 1)) return false;
        // Stored only once its value is complete, with open_ indexed afresh. A repeated key is not
        // looked for; both members are kept in text order.
        open_[depth].members.push_back(std::move(member));
        return true;
    });
}

bool TextCursor::array(Buffered& out, std::size_t depth) {
    return gathered(out, depth, Buffered::Kind::array, ']', [&] {
        Buffered item;
        if (!value(item, depth + 1)) return false;
        open_[depth].items.push_back(std::move(item));
        return true;
    });
}

bool TextCursor::key(std::string& out) {
    if (at_ == end_ || *at_ != '"') return false;
    out.clear();
    if (!string(out)) return false;
    skip_space();
    if (at_ == end_ || *at_ != ':') return false;
    ++at_;
    skip_space();
    return true;
}

bool TextCursor::string(std::string& out) { return string_bytes<true>(&out); }

// Starts at the opening quote, which it passes unchecked. `run` marks the first byte not yet
// copied: for a\nb the escape first flushes "a", then appends the line feed, and the closing quote
// flushes "b". Without Keep the same checks run and `out` is null.
template <bool Keep>
bool TextCursor::string_bytes(std::string* out) {
    ++at_;
    const char* run = at_;
    for (;;) {
        if (at_ == end_) return false;
        const auto c = static_cast<unsigned char>(*at_);
        if (c == '"') {
            if constexpr (Keep) out->append(run, at_);
            ++at_;
            return true;
        }
        if (c == '\\') {
            if constexpr (Keep) out->append(run, at_);
            if (!escape(out)) return false;
            run = at_;
            continue;
        }
        // Raw control characters must be escaped in JSON; 0x7F is not among them and passes below.
        if (c < 0x20) return false;
        if (c < 0x80) {
            ++at_;
            continue;
        }
        const std::size_t length = utf8_sequence(at_, end_);
        if (length == 0) return false;
        at_ += length;
    }
}

// Appends to `out` unless it is null.
bool TextCursor::escape(std::string* out) {
    ++at_;
    if (at_ == end_) return false;
    char plain = 0;
    switch (*at_++) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': break;
        default: return false;
    }
    if (plain != 0) {
        if (out) *out += plain;
        return true;
    }
    if (end_ - at_ < 4) return false;
    unsigned code = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hex_value(at_[i]);
        if (digit < 0) return false;
        code = code * 16 + static_cast<unsigned>(digit);
    }
    // Surrogates (pairs and lone halves) are the full parser's.
    if (code >= 0xD800 && code <= 0xDFFF) return false;
    at_ += 4;
    if (!out) return true;
    // UTF-8 in one to three bytes: 00E9 becomes C3 A9 and 20AC becomes E2 82 AC. Four hex digits
    // reach no further than FFFF, so no four-byte form is needed.
    if (code < 0x80) {
        *out += static_cast<char>(code);
    } else if (code < 0x800) {
        *out += static_cast<char>(0xC0 | (code >> 6));
        *out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        *out += static_cast<char>(0xE0 | (code >> 12));
        *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (code & 0x3F));
    }
    return true;
}

// The JSON grammar is checked by hand before from_chars converts the span from `start`, since
// from_chars alone would accept forms JSON forbids, such as leading zeros.
bool TextCursor::number(Number& out) {
    const char* start = at_;
    const auto digits = [&] {
        while (at_ != end_ && is_digit(*at_)) ++at_;
    };
    if (at_ == end_) return false;
    const bool negative = *at_ == '-';
    if (negative) ++at_;
    if (at_ == end_) return false;
    // Nothing more is read after a leading zero but a fraction or exponent: "01" stops after the
    // 0, and the caller then meets the 1 where a comma, bracket or end should be.
    if (*at_ == '0') {
        ++at_;
    } else if (is_digit(*at_)) {
        digits();
    } else {
        return false;
    }
    bool integral = true;
    if (at_ != end_ && *at_ == '.') {
        integral = false;
        ++at_;
        if (at_ == end_ || !is_digit(*at_)) return false;
        digits();
    }
    if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
        integral = false;
        ++at_;
        if (at_ != end_ && (*at_ == '+' || *at_ == '-')) ++at_;
        if (at_ == end_ || !is_digit(*at_)) return false;
        digits();
    }
    // The sign picks the type: -5 is read as signed, 5 as unsigned. A value below
    // -9223372036854775808 or above 18446744073709551615 makes from_chars report an error, and the
    // number is refused rather than rounded to a double.
    if (integral && negative) {
        const auto [last, error] = std::from_chars(start, at_, out.integer);
        out.kind = Buffered::Kind::integer;
        return error == std::errc() && last == at_;
    }
    if (integral) {
        const auto [last, error] = std::from_chars(start, at_, out.unsigned_integer);
        out.kind = Buffered::Kind::unsigned_integer;
        return error == std::errc() && last == at_;
    }
    // A fraction or an exponent makes a number floating even when it is whole, as 1e2 is. One too
    // large for a double, such as 1e400, is refused.
    const auto [last, error] = std::from_chars(start, at_, out.floating);
    out.kind = Buffered::Kind::floating;
    return error == std::errc() && last == at_ && std::isfinite(out.floating);
}

bool TextCursor::number(Buffered& out) {
    Number read;
    if (!number(read)) return false;
    switch (read.kind) {
        case Buffered::Kind::integer: out = Buffered::of_integer(read.integer); break;
        case Buffered::Kind::unsigned_integer: out = Buffered::of_unsigned(read.unsigned_integer); break;
        default: out = Buffered::of_float(read.floating); break;
    }
    // Set after the switch, because the assignments there replace the whole of `out`, its end
    // included.
    out.end = here();
    return true;
}

}  // namespace quenmarrow::json
