// The buffered value and its parser: the plain reader for the common text, else
// nlohmann's SAX parser over an iterator that counts the bytes consumed, so every
// value and key knows where it ended. nlohmann's syntax errors are reworded into
// the reader's own terms.
#include "json/buffered.h"

#include <iterator>
#include <set>
#include <nlohmann/json.hpp>

#include "json/plain_reader.h"
#include "json/text_positions.h"

namespace quenmarrow::json {

// Builds kind-tagged JSON nodes and parses text into trees of them. parse_buffered hands text that
// read_plain declines to parse_buffered_fully, where nlohmann sends its events to a Builder. The
// Builder keeps a stack of open containers, attaches each finished value to the innermost one, and
// keeps the one finished outside them as the root. Iterator and Builder share one byte counter, so
// an event's end position is right only if read while that event is handled. finish must come
// last, since it turns the gathered state into a value or an error.
Buffered Buffered::of_bool(bool value) {
    Buffered node;
    node.kind = Kind::boolean;
    node.boolean = value;
    return node;
}

// Zero and positive values go to of_unsigned so that one number has one representation: the
// defaulted equality compares kind and every field, and 5 held as integer would differ from 5 held
// as unsigned_integer.
Buffered Buffered::of_integer(std::int64_t value) {
    if (value >= 0) return of_unsigned(static_cast<std::uint64_t>(value));
    Buffered node;
    node.kind = Kind::integer;
    node.integer = value;
    return node;
}

Buffered Buffered::of_unsigned(std::uint64_t value) {
    Buffered node;
    node.kind = Kind::unsigned_integer;
    node.unsigned_integer = value;
    return node;
}

Buffered Buffered::of_float(double value) {
    Buffered node;
    node.kind = Kind::floating;
    node.floating = value;
    return node;
}

Buffered Buffered::of_string(std::string value) {
    Buffered node;
    node.kind = Kind::string;
    node.text = std::move(value);
    return node;
}

// Searches from the back, so for {"a":1,"a":2} the key a gives 2. The pointer refers into members
// and is invalidated when that vector reallocates.
const Buffered* Buffered::find(std::string_view key) const {
    for (auto it = members.rbegin(); it != members.rend(); ++it)
        if (it->key == key) return &it->value;
    return nullptr;
}

std::string Buffered::describe() const {
    switch (kind) {
        case Kind::null: return "null";
        case Kind::boolean: return boolean ? "boolean `true`" : "boolean `false`";
        case Kind::integer: return describe_integer(integer);
        case Kind::unsigned_integer: return describe_unsigned(unsigned_integer);
        case Kind::floating: return describe_float(floating);
        case Kind::string: return describe_string(text);
        case Kind::array: return "sequence";
        case Kind::object: return "map";
    }
    return "null";
}

namespace {

// An input iterator that counts how many bytes the parser pulled.
class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator() = default;
    // The counter belongs to the caller and is held by pointer, so copies of the iterator made
    // inside the parser all add to the same total. It must outlive every copy.
    CountingIterator(const char* at, std::size_t* consumed) : at_(at), consumed_(consumed) {}
    reference operator*() const { return *at_; }
    CountingIterator& operator++() {
        ++at_;
        ++*consumed_;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator before = *this;
        ++*this;
        return before;
    }
    // Compares the place in the text alone; this is how the parser sees that first has reached
    // last.
    bool operator==(const CountingIterator& other) const { return at_ == other.at_; }

private:
    const char* at_ = nullptr;
    std::size_t* consumed_ = nullptr;
};

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

class Builder : public nlohmann::json_sax<nlohmann::json> {
public:
    // Keeps a view of the text and the counter's address, not copies; both must stay alive until
    // finish has returned.
    Builder(std::string_view text, const std::size_t* consumed) : text_(text), consumed_(consumed), positions_(text) {}

    bool null() override { return scalar(Buffered{}); }
    bool boolean(bool value) override { return scalar(Buffered::of_bool(value)); }
    // The true marks a number, whose end value_end has to correct; the other scalars end exactly
    // at the last byte consumed.
    bool number_integer(number_integer_t value) override { return scalar(Buffered::of_integer(value), true); }
    bool number_unsigned(number_unsigned_t value) override { return scalar(Buffered::of_unsigned(value), true); }
    bool number_float(number_float_t value, const string_t&) override { return scalar(Buffered::of_float(value), true); }
    bool string(string_t& value) override { return scalar(Buffered::of_string(std::move(value))); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(Buffered::Kind::object); }
    bool start_array(std::size_t) override { return open(Buffered::Kind::array); }
    bool key(string_t& value) override {
        // The value pushed here is a placeholder that place overwrites once the member's value is
        // complete. The key's end has to be taken now, before the parser reads on.
        open_[stack_.size() - 1].members.push_back({std::move(value), positions_.at(*consumed_), Buffered{}});
        return true;
    }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) override {
        // The first error is kept. Returning false stops the parser.
        if (!error_) error_ = reword(position, error.what());
        return false;
    }

    // The recorded error goes first, because a failure after the root value leaves both error_ and
    // root_ set. Callable on an rvalue only, as it moves the result out.
    Read<Buffered> finish() && {
        if (error_) return std::unexpected(std::move(*error_));
        if (!root_) return std::unexpected(Error("EOF while parsing a value", positions_.at(text_.size())));
        // nlohmann's lexer takes a NUL byte for the end of input; only
        // whitespace may follow the value.
        std::size_t at = first_after_root();
        // For "1" followed by a NUL the parser reports success, but at is 1 and the text has 2
        // bytes, so the error is placed at column 2.
        if (at < text_.size()) return std::unexpected(Error("trailing characters", positions_.at(at + 1)));
        return std::move(*root_);
    }

private:
    // A number is only known to have ended once the parser has read the byte
    // after it; that byte never is a digit, and a number always ends in one.
    std::size_t value_end(bool number) const {
        // In "[12,3]" the 12 is reported after 4 bytes, the comma included; text_[3] is no digit,
        // so the end becomes 3. In "12" alone the last byte consumed is the digit 2, and the end
        // stays 2.
        std::size_t end = *consumed_;
        if (number && end > 0 && end <= text_.size() && !(text_[end - 1] >= '0' && text_[end - 1] <= '9')) --end;
        return end;
    }

    bool scalar(Buffered node, bool number = false) {
        top_end_ = value_end(number);
        node.end = positions_.at(top_end_);
        return place(std::move(node));
    }

    bool open(Buffered::Kind kind) {
        // The check runs before the push, so 128 containers may be open at once and the 129th is
        // refused. The error is set here because returning false ends the parse without a call to
        // parse_error.
        if (stack_.size() >= kMaxDepth) {
            error_ = Error(recursion_limit_exceeded(), positions_.at(*consumed_));
            return false;
        }
        Buffered node;
        node.kind = kind;
        stack_.push_back(std::move(node));
        // Slots are added only when a new depth is reached and are not removed at close, so open_
        // may be longer than stack_; index it by stack_.size() - 1, never by its own back.
        if (open_.size() < stack_.size()) open_.emplace_back();
        return true;
    }

    bool close() {
        Buffered node = std::move(stack_.back());
        auto& gathered = open_[stack_.size() - 1];
        node.members.assign(std::make_move_iterator(gathered.members.begin()),
                            std::make_move_iterator(gathered.members.end()));
        node.items.assign(std::make_move_iterator(gathered.items.begin()),
                          std::make_move_iterator(gathered.items.end()));
        // clear drops the moved-from elements but keeps the capacity for the next container at
        // this depth.
        gathered.members.clear();
        gathered.items.clear();
        // The pop must come before place, which would otherwise put the node into its own slot
        // instead of its parent's.
        stack_.pop_back();
        top_end_ = *consumed_;
        node.end = positions_.at(top_end_);
        return place(std::move(node));
    }

    // With no container open the node is the root, and top_end_, set just before by the caller,
    // then stays at the root's end. Inside an object, key has already pushed the member that
    // receives the value.
    bool place(Buffered node) {
        if (stack_.empty()) {
            root_ = std::move(node);
            return true;
        }
        auto& gathered = open_[stack_.size() - 1];
        if (stack_.back().kind == Buffered::Kind::array) gathered.items.push_back(std::move(node));
        else gathered.members.back().value = std::move(node);
        return true;
    }

    // The first byte after the root value that is not whitespace.
    std::size_t first_after_root() const {
        std::size_t at = top_end_;
        while (at < text_.size() && is_json_space(text_[at])) ++at;
        return at;
    }

    // Looks back over whitespace from offset: in "[1, ]" the bracket is at 4, the space is passed,
    // and the comma at 2 answers true.
    bool trailing_comma_before(std::size_t offset) const {
        while (offset > 0 && is_json_space(text_[offset - 1])) --offset;
        return offset > 0 && text_[offset - 1] == ',';
    }

    // Picks the wording by phrases in nlohmann's message, so the order of the tests matters. Lexer
    // phrases come before the "while parsing" contexts, which the same message also carries, and
    // "object separator" and "object key" come before plain "object", which they contain.
    Error reword(std::size_t position, std::string_view what) {
        // position counts the byte that failed; the column is that byte's.
        std::size_t failed = position == 0 ? 0 : position - 1;
        // The position can count the end of input as one byte more than the text has, hence the
        // limit.
        auto here = [&] { return positions_.at(std::min(position, text_.size())); };
        auto has = [&](std::string_view phrase) { return what.find(phrase) != std::string_view::npos; };
        // Once a root exists, the failure can only concern what follows it. In "1 x" the root ends
        // at 1 and x is at offset 2, so the error is at column 3.
        if (root_) return Error("trailing characters", positions_.at(first_after_root() + 1));
        if (has("unexpected end of input")) {
            if (has("while parsing value")) return Error("EOF while parsing a value", here());
            if (has("while parsing array")) return Error("EOF while parsing a list", here());
            return Error("EOF while parsing an object", here());
        }
        if (has("missing closing quote")) return Error("EOF while parsing a string", here());
        if (has("control character")) return Error("control character (\\u0000-\\u001F) found while parsing a string", here());
        if (has("forbidden character after backslash") || has("must be followed by 4 hex digits"))
            return Error("invalid escape", here());
        if (has("surrogate")) return Error("lone leading surrogate in hex escape", here());
        if (has("ill-formed UTF-8")) return Error("invalid unicode code point", here());
        if (has("invalid number")) return Error("invalid number", here());
        char first = failed < text_.size() ? text_[failed] : '\0';
        // Must precede the context tests: "{"a":1,}" fails while parsing an object key and would
        // otherwise be reported as a key that is no string.
        if ((first == ']' || first == '}') && trailing_comma_before(failed)) return Error("trailing comma", here());
        if (has("while parsing object separator")) return Error("expected `:`", here());
        if (has("while parsing object key")) return Error("key must be a string", here());
        if (has("while parsing object")) return Error("expected `,` or `}`", here());
        if (has("while parsing array")) return Error("expected `,` or `]`", here());
        if (has("invalid literal")) {
            // The literal's first byte says whether a keyword was being read.
            std::size_t start = failed;
            while (start > 0 && text_[start - 1] >= 'a' && text_[start - 1] <= 'z') --start;
            // In "[tru]" the failing byte is the bracket at 4; stepping back over the letters
            // reaches t at 1, giving "expected ident". In "[x]" the lead is x, giving "expected
            // value".
            char lead = start < text_.size() ? text_[start] : '\0';
            if (lead == 't' || lead == 'f' || lead == 'n') return Error("expected ident", here());
        }
        return Error("expected value", here());
    }

    std::string_view text_;
    const std::size_t* consumed_;
    TextPositions positions_;
    std::vector<Buffered> stack_;
    // What each open container holds so far (open_[i] is stack_[i]'s), in vectors
    // that keep their room from one container to the next; a container takes its
    // values at its close in one allocation of the exact size, instead of growing
    // (and moving) its own vectors step by step.
    struct Gathered {
        std::vector<Buffered::Member> members;
        std::vector<Buffered> items;
    };
    std::vector<Gathered> open_;
    std::optional<Buffered> root_;
    // Offset just past the value finished last; once the root is placed, the search for trailing
    // characters starts here.
    std::size_t top_end_ = 0;
    std::optional<Error> error_;
};

}  // namespace

// Each member's value is searched before the next key is looked at, which keeps text order:
// {"a":{"b":1,"b":2},"a":3} reports b, not a. The set holds views into the node's keys, so nothing
// is copied.
std::optional<Error> first_repeated_key(const Buffered& node) {
    // Recursion is bounded: every buffered value nests at most kMaxDepth deep.
    for (const auto& item : node.items)
        if (auto found = first_repeated_key(item)) return found;
    std::set<std::string_view> seen;
    for (const auto& member : node.members) {
        if (!seen.insert(member.key).second) return Error(duplicate_field(member.key), member.key_end);
        if (auto found = first_repeated_key(member.value)) return found;
    }
    return std::nullopt;
}

// A text the plain reader declines is not yet an error; the full parser reads it again from the
// start and decides.
Read<Buffered> parse_buffered(std::string_view text) {
    if (auto plain = read_plain(text)) return std::move(*plain);
    return parse_buffered_fully(text);
}

Read<Buffered> parse_buffered_fully(std::string_view text) {
    std::size_t consumed = 0;
    Builder builder(text, &consumed);
    CountingIterator first(text.data(), &consumed), last(text.data() + text.size(), &consumed);
    // The result is ignored because the builder holds the outcome. The last two arguments demand
    // that the input end after one value and that comments be refused.
    nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true, false);
    return std::move(builder).finish();
}

}  // namespace quenmarrow::json
