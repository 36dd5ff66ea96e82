// Reading a typed value straight from JSON text, with no buffered tree for the
// common shapes: records read from objects, lists, optional values, maps,
// strings, numbers and booleans. Every other form (tagged and untagged
// enumerations, constants, generic values, positional records) buffers just its
// own value and reads it with its Format. The result is the value Format<T>
// gives for the buffered text, or none: any text that would fail to read, and
// whatever the quick reader declines, gives none, so callers then take the
// buffered path, which words the error.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/format.h"
#include "json/forms.h"
#include "json/text_cursor.h"

namespace quenmarrow::json {

namespace direct {

template <class T>
struct Reader;

template <class T>
bool value(TextCursor& cursor, T& out, std::size_t depth) {
    return Reader<T>::read(cursor, out, depth);
}

// Buffered, then read by the type's own format.
template <class T>
bool through_format(TextCursor& cursor, T& out, std::size_t depth) {
    Buffered node;
    if (!cursor.value(node, depth)) return false;
    auto read = Format<T>::read(node);
    if (!read) return false;
    out = std::move(*read);
    return true;
}

template <class T>
struct Reader {
    static bool read(TextCursor& cursor, T& out, std::size_t depth) { return through_format(cursor, out, depth); }
};

template <>
struct Reader<bool> {
    static bool read(TextCursor& cursor, bool& out, std::size_t) {
        const bool is_true = cursor.next() == 't';
        if (!cursor.literal(is_true ? "true" : "false")) return false;
        out = is_true;
        return true;
    }
};

// Exactly as Format reads them: a float is no integer, and a value out of range fails.
template <class T>
requires(std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>) struct Reader<T> {
    static bool read(TextCursor& cursor, T& out, std::size_t) {
        TextCursor::Number number;
        if (!cursor.number(number)) return false;
        if (number.kind == Buffered::Kind::unsigned_integer) {
            if (number.unsigned_integer > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
            out = static_cast<T>(number.unsigned_integer);
            return true;
        }
        if constexpr (std::is_signed_v<T>) {
            if (number.kind == Buffered::Kind::integer &&
                number.integer >= static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
                out = static_cast<T>(number.integer);
                return true;
            }
        }
        return false;
    }
};

template <>
struct Reader<double> {
    static bool read(TextCursor& cursor, double& out, std::size_t) {
        TextCursor::Number number;
        if (!cursor.number(number)) return false;
        switch (number.kind) {
            case Buffered::Kind::integer: out = static_cast<double>(number.integer); break;
            case Buffered::Kind::unsigned_integer: out = static_cast<double>(number.unsigned_integer); break;
            default: out = number.floating; break;
        }
        return true;
    }
};

template <>
struct Reader<std::string> {
    static bool read(TextCursor& cursor, std::string& out, std::size_t) {
        if (cursor.next() != '"') return false;
        out.clear();
        return cursor.string(out);
    }
};

template <class T>
requires std::is_default_constructible_v<T> struct Reader<std::optional<T>> {
    static bool read(TextCursor& cursor, std::optional<T>& out, std::size_t depth) {
        if (cursor.next() == 'n') {
            if (!cursor.literal("null")) return false;
            out.reset();
            return true;
        }
        return value(cursor, out.emplace(), depth);
    }
};

template <class T>
requires std::is_default_constructible_v<T> struct Reader<std::vector<T>> {
    static bool read(TextCursor& cursor, std::vector<T>& out, std::size_t depth) {
        if (cursor.next() != '[') return false;
        std::vector<T> items;
        // Read in place: a record of a long list is large to move.
        const bool read = cursor.entries(depth, ']', [&] { return value(cursor, items.emplace_back(), depth + 1); });
        if (read) out = std::move(items);
        return read;
    }
};

template <class T>
requires std::is_default_constructible_v<T> struct Reader<std::map<std::string, T>> {
    static bool read(TextCursor& cursor, std::map<std::string, T>& out, std::size_t depth) {
        if (cursor.next() != '{') return false;
        std::map<std::string, T> entries;
        std::string key;
        const bool read = cursor.entries(depth, '}', [&] {
            if (!cursor.key(key) || entries.contains(key)) return false;
            T item{};
            if (!value(cursor, item, depth + 1)) return false;
            entries.emplace(std::move(key), std::move(item));
            return true;
        });
        if (read) out = std::move(entries);
        return read;
    }
};

template <class Form>
struct IsRecordForm : std::false_type {};
template <class R, class... F>
struct IsRecordForm<RecordForm<R, F...>> : std::true_type {};

// A record from an object: known keys once each, unknown ones skipped, every
// required one present; missing ones keep their defaults.
template <class R, class... F, std::size_t... I>
bool record_members(const RecordForm<R, F...>& form, TextCursor& cursor, R& out, std::size_t depth,
                    std::index_sequence<I...>) {
    R record{};
    std::array<bool, sizeof...(F)> seen{};
    std::string key;
    const bool read = cursor.entries(depth, '}', [&] {
        if (!cursor.key(key)) return false;
        bool matched = false;
        bool good = true;
        auto take = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
            const auto& each = std::get<K>(form.fields);
            if (key != each.key) return false;
            matched = true;
            good = !seen[K] && value(cursor, record.*each.member, depth + 1);
            seen[K] = true;
            return true;
        };
        static_cast<void>(take);  // a record may have no fields
        static_cast<void>((take(std::integral_constant<std::size_t, I>{}) || ...));
        return matched ? good : cursor.skip(depth + 1);
    });
    if (!read) return false;
    auto settle = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
        const auto& each = std::get<K>(form.fields);
        if (seen[K]) return true;
        if (each.required()) return false;
        each.set_default(record);
        return true;
    };
    static_cast<void>(settle);
    if (!(settle(std::integral_constant<std::size_t, I>{}) && ...)) return false;
    out = std::move(record);
    return true;
}

template <class T>
requires HasForm<T> && IsRecordForm<decltype(json_form(Tag<T>{}))>::value && std::is_default_constructible_v<T>
struct Reader<T> {
    static bool read(TextCursor& cursor, T& out, std::size_t depth) {
        constexpr auto form = json_form(Tag<T>{});
        if (cursor.next() == '{') return record_members(form, cursor, out, depth, std::make_index_sequence<form.count>{});
        if (cursor.next() == '[' && form.positional) return through_format(cursor, out, depth);
        return false;
    }
};

}  // namespace direct

// The value read_text<T> gives for this text, or none where it would fail or
// where the text is beyond the quick reader (see above).
template <class T>
std::optional<T> read_text_directly(std::string_view text) {
    if constexpr (std::is_default_constructible_v<T>) {
        TextCursor cursor(text);
        T out{};
        if (!cursor.begin() || !direct::value(cursor, out, 0) || !cursor.finished()) return std::nullopt;
        return out;
    } else {
        return std::nullopt;
    }
}

}  // namespace quenmarrow::json
