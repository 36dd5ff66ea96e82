// A cursor over well-formed JSON text, the lexical half of the quick reader
// (plain_reader.h): it reads values at the current place or skips them, and it
// refuses whatever the quick reader declines (any syntax error, a byte order
// mark, surrogate escapes, numbers that do not fit their type exactly, nesting
// deeper than kMaxDepth), so whatever it accepts the full parser reads alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/buffered.h"
#include "json/text_positions.h"

namespace quenmarrow::json {

class TextCursor {
public:
    struct Number {
        Buffered::Kind kind = Buffered::Kind::unsigned_integer;  // integer (negative), unsigned_integer or floating
        std::int64_t integer = 0;
        std::uint64_t unsigned_integer = 0;
        double floating = 0;
    };

    explicit TextCursor(std::string_view text)
        : begin_(text.data()), at_(text.data()), end_(text.data() + text.size()), positions_(text) {}

    // Before the first value: false on a byte order mark (the full parser's to skip).
    bool begin() {
        if (at_ != end_ && static_cast<unsigned char>(*at_) == 0xEF) return false;
        skip_space();
        return true;
    }
    // After the last value: whether only white space is left.
    bool finished() {
        skip_space();
        return at_ == end_;
    }
    // The byte the next value starts with; NUL at the end of the text.
    char next() const { return at_ == end_ ? '\0' : *at_; }

    // The value here as the full parser builds it, with where each part ended.
    bool value(Buffered& out, std::size_t depth);
    // The value here checked as value() checks it, and dropped.
    bool skip(std::size_t depth);
    // At '"': the string's bytes appended to `out`.
    bool string(std::string& out);
    // At an object's member: its key into `out` (replacing what it held), and the colon.
    bool key(std::string& out);
    bool number(Number& out);
    // Exactly this word: "true", "false" or "null".
    bool literal(std::string_view word);

    // At '{' or '[' of a container at `depth`: calls `entry` for each member or
    // item, which must read exactly one (for an object, its key too), and takes
    // the closing bracket. Refused past kMaxDepth.
    template <class Entry>
    bool entries(std::size_t depth, char close, const Entry& entry) {
        if (depth >= kMaxDepth) return false;
        ++at_;
        skip_space();
        bool more = at_ == end_ || *at_ != close;
        while (more) {
            if (!entry()) return false;
            skip_space();
            if (at_ == end_) return false;
            more = *at_ == ',';
            if (!more && *at_ != close) return false;
            if (more) {
                ++at_;
                skip_space();
            }
        }
        ++at_;
        return true;
    }

private:
    struct Gathered {
        std::vector<Buffered::Member> members;
        std::vector<Buffered> items;
    };

    Position here() { return positions_.at(static_cast<std::size_t>(at_ - begin_)); }
    void skip_space() {
        while (at_ != end_ && (*at_ == ' ' || *at_ == '\t' || *at_ == '\n' || *at_ == '\r')) ++at_;
    }
    bool literal(Buffered& out, std::string_view word, Buffered::Kind kind, bool flag);
    template <class Entry>
    bool gathered(Buffered& out, std::size_t depth, Buffered::Kind kind, char close, const Entry& entry);
    bool object(Buffered& out, std::size_t depth);
    bool array(Buffered& out, std::size_t depth);
    bool number(Buffered& out);
    template <bool Keep>
    bool string_bytes(std::string* out);
    bool escape(std::string* out);

    const char* begin_;
    const char* at_;
    const char* end_;
    TextPositions positions_;
    std::vector<Gathered> open_;
    std::string skipped_key_;
};

}  // namespace quenmarrow::json
