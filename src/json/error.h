// Reading errors of the JSON layer: one message in the reader's own words and,
// for errors found in JSON text, the line and column where the reader stopped.
// The message builders here are the only place the frames are spelled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error/core_error.h"

namespace quenmarrow::json {

struct Position {
    std::size_t line = 1;
    std::size_t column = 0;
    bool operator==(const Position&) const = default;
};

class Error {
public:
    explicit Error(std::string message, std::optional<Position> position = std::nullopt)
        : message_(std::move(message)), position_(position) {}

    const std::string& message() const noexcept { return message_; }
    const std::optional<Position>& position() const noexcept { return position_; }
    // The message followed by " at line {line} column {column}" when it has a position.
    std::string text() const;
    // A JSON error is a CoreError with that text, so QM_TRY on a json::Read
    // works inside functions that return Result<T>.
    operator CoreError() const { return CoreError(text()); }

private:
    std::string message_;
    std::optional<Position> position_;
};

template <class T>
using Read = std::expected<T, Error>;

inline CoreError to_core_error(const Error& error) { return error; }

template <class T>
Result<T> to_result(Read<T> read) {
    if (!read) return std::unexpected(to_core_error(read.error()));
    return std::move(*read);
}

// The message frames.
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
// "expected `a`", "expected `a` or `b`", "expected one of `a`, `b`, `c`".
std::string expected_one_of(std::span<const std::string_view> variants);
std::string unknown_variant(std::string_view text, std::span<const std::string_view> variants);
// A value nested deeper than the layer's limit (kMaxDepth), parsed or handed in.
std::string recursion_limit_exceeded();

// Descriptions of a found value, as the messages use them.
std::string describe_integer(std::int64_t value);
std::string describe_unsigned(std::uint64_t value);
std::string describe_float(double value);
std::string describe_string(std::string_view value);

}  // namespace quenmarrow::json
