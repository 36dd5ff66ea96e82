// Compact JSON text written straight from records, with no value tree between:
// the same bytes nlohmann's compact dump gives for the ordered value of the
// same record (escapes, U+FFFD for invalid UTF-8, number forms), at a fraction
// of the cost for large snapshots. Strings that need more than the common
// escapes, and doubles, go through nlohmann itself so the forms stay one.
#pragma once

#include <charconv>
#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quenmarrow::json {

class TextWriter {
public:
    // A writer that only counts the bytes it would write (take() gives
    // nothing): a first pass that lets a large text be written into room
    // reserved once.
    static TextWriter counting() {
        TextWriter writer;
        writer.counting_ = true;
        return writer;
    }
    std::size_t size() const { return counting_ ? counted_ : out_.size(); }
    void reserve(std::size_t bytes);
    // Room a long string leaves after itself: the record's closing brackets
    // and the answer envelope fit without another whole copy.
    static constexpr std::size_t kRoomAfter = 64;

    void null() { scalar("null"); }
    void boolean(bool value) { scalar(value ? "true" : "false"); }

    template <std::integral T>
    void integer(T value) {
        before_value();
        char digits[24];
        auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        put(std::string_view(digits, end - digits));
    }

    void floating(double value);
    void string(std::string_view text);
    // A value written elsewhere as compact JSON text.
    void raw(std::string_view text) { scalar(text); }

    void begin_object() { open('{'); }
    void key(std::string_view name);
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }

    std::string take() { return std::move(out_); }

private:
    void scalar(std::string_view text) {
        before_value();
        put(text);
    }
    void put(std::string_view text) {
        if (counting_) counted_ += text.size();
        else out_.append(text);
    }
    void put(char c) {
        if (counting_) ++counted_;
        else out_ += c;
    }
    void before_value();
    void open(char bracket);
    void close(char bracket);
    void escaped(std::string_view text);

    std::string out_;
    // Per open container: whether something was written in it already.
    std::vector<bool> filled_;
    bool after_key_ = false;
    bool counting_ = false;
    std::size_t counted_ = 0;
};

}  // namespace quenmarrow::json
