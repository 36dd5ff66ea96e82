// How each C++ type is read from a buffered value and written to a generic or
// ordered value: Format<T>. Built in for bool, integers, double, std::string,
// std::optional, std::vector, std::map<std::string, T>, Value and Buffered;
// every other type is described once by a json_form(Tag<T>) function found
// next to it (see forms.h and the example in json.h).
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "json/buffered.h"
#include "json/depth.h"
#include "json/text_writer.h"
#include "json/value.h"
#include "json/write.h"

namespace quenmarrow::json {

// The argument of json_form; argument-dependent lookup finds json_form in the
// namespace of T.
template <class T>
struct Tag {};

template <class T>
struct Format;

template <class T>
concept HasForm = requires {
    json_form(Tag<T>{});
};

template <class T>
Read<T> read(const Buffered& node) {
    return Format<T>::read(node);
}

template <class J, class T>
J write_as(const T& value) {
    return Format<T>::template write<J>(value);
}

namespace detail {

template <class T>
Read<T> wrong_type(const Buffered& node) {
    return std::unexpected(node.error(invalid_type(node.describe(), Format<T>::expected())));
}

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

}  // namespace detail

template <class T>
inline constexpr bool is_optional_v = detail::IsOptional<T>::value;

template <>
struct Format<bool> {
    static std::string expected() { return "a boolean"; }
    static Read<bool> read(const Buffered& node) {
        if (node.kind != Buffered::Kind::boolean) return detail::wrong_type<bool>(node);
        return node.boolean;
    }
    template <class J>
    static J write(bool value) {
        return J(value);
    }
    static void put(TextWriter& out, bool value) { out.boolean(value); }
};

// Integers are read exactly: a float never reads as an integer, and an integer
// out of range is an invalid value, not a rounded one.
template <class T>
requires(std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>) struct Format<T> {
    static std::string expected() {
        return std::string(1, std::is_signed_v<T> ? 'i' : 'u') + std::to_string(sizeof(T) * 8);
    }
    static Read<T> read(const Buffered& node) {
        if (node.kind == Buffered::Kind::unsigned_integer) {
            if (node.unsigned_integer <= static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                return static_cast<T>(node.unsigned_integer);
            return std::unexpected(
                node.error(invalid_value(describe_unsigned(node.unsigned_integer), expected())));
        }
        if (node.kind == Buffered::Kind::integer) {
            if constexpr (std::is_signed_v<T>) {
                if (node.integer >= static_cast<std::int64_t>(std::numeric_limits<T>::min()))
                    return static_cast<T>(node.integer);
            }
            return std::unexpected(node.error(invalid_value(describe_integer(node.integer), expected())));
        }
        return detail::wrong_type<T>(node);
    }
    template <class J>
    static J write(T value) {
        return J(value);
    }
    static void put(TextWriter& out, T value) { out.integer(value); }
};

template <>
struct Format<double> {
    static std::string expected() { return "f64"; }
    static Read<double> read(const Buffered& node) {
        switch (node.kind) {
            case Buffered::Kind::floating:
                return node.floating;
            case Buffered::Kind::integer:
                return static_cast<double>(node.integer);
            case Buffered::Kind::unsigned_integer:
                return static_cast<double>(node.unsigned_integer);
            default:
                return detail::wrong_type<double>(node);
        }
    }
    template <class J>
    static J write(double value) {
        return J(value);
    }
    static void put(TextWriter& out, double value) { out.floating(value); }
};

template <>
struct Format<std::string> {
    static std::string expected() { return "a string"; }
    static Read<std::string> read(const Buffered& node) {
        if (!node.is_string()) return detail::wrong_type<std::string>(node);
        return node.text;
    }
    template <class J>
    static J write(const std::string& value) {
        return J(value);
    }
    static void put(TextWriter& out, const std::string& value) { out.string(value); }
};

// null is none; anything else is read as T, with T's expectation.
template <class T>
struct Format<std::optional<T>> {
    static std::string expected() { return Format<T>::expected(); }
    static Read<std::optional<T>> read(const Buffered& node) {
        if (node.is_null()) return std::optional<T>();
        auto value = Format<T>::read(node);
        if (!value) return std::unexpected(std::move(value).error());
        return std::optional<T>(std::move(*value));
    }
    template <class J>
    static J write(const std::optional<T>& value) {
        return value ? Format<T>::template write<J>(*value) : J(nullptr);
    }
    static void put(TextWriter& out, const std::optional<T>& value) {
        if (value)
            Format<T>::put(out, *value);
        else
            out.null();
    }
};

template <class T>
struct Format<std::vector<T>> {
    static std::string expected() { return "a sequence"; }
    static Read<std::vector<T>> read(const Buffered& node) {
        if (!node.is_array()) return detail::wrong_type<std::vector<T>>(node);
        std::vector<T> out;
        out.reserve(node.items.size());
        for (const auto& item : node.items) {
            auto value = Format<T>::read(item);
            if (!value) return std::unexpected(std::move(value).error());
            out.push_back(std::move(*value));
        }
        return out;
    }
    template <class J>
    static J write(const std::vector<T>& values) {
        J out = J::array();
        for (const auto& value : values) out.push_back(Format<T>::template write<J>(value));
        return out;
    }
    static void put(TextWriter& out, const std::vector<T>& values) {
        out.begin_array();
        for (const auto& value : values) Format<T>::put(out, value);
        out.end_array();
    }
};

// Written in ascending key order. Read from text, a repeated key fails like a
// repeated record field; a generic value has already kept only the last.
template <class T>
struct Format<std::map<std::string, T>> {
    static std::string expected() { return "a map"; }
    static Read<std::map<std::string, T>> read(const Buffered& node) {
        if (!node.is_object()) return detail::wrong_type<std::map<std::string, T>>(node);
        std::map<std::string, T> out;
        for (const auto& member : node.members) {
            if (out.contains(member.key))
                return std::unexpected(Error(duplicate_field(member.key), member.key_end));
            auto value = Format<T>::read(member.value);
            if (!value) return std::unexpected(std::move(value).error());
            out.emplace(member.key, std::move(*value));
        }
        return out;
    }
    template <class J>
    static J write(const std::map<std::string, T>& values) {
        J out = J::object();
        for (const auto& [key, value] : values) out[key] = Format<T>::template write<J>(value);
        return out;
    }
    static void put(TextWriter& out, const std::map<std::string, T>& values) {
        out.begin_object();
        for (const auto& [key, value] : values) {
            out.key(key);
            Format<T>::put(out, value);
        }
        out.end_object();
    }
};

// A generic member is copied recursively; one deeper than any reader admits
// was built by faulty code and stops the process (see write.h).
template <>
struct Format<Value> {
    static std::string expected() { return "any valid JSON value"; }
    static Read<Value> read(const Buffered& node) { return to_value(node); }
    template <class J>
    static J write(const Value& value) {
        if (!nests_within(value, kMaxDepth)) stop_on_unwritable_depth();
        return J(value);
    }
    static void put(TextWriter& out, const Value& value) {
        if (!nests_within(value, kMaxDepth)) stop_on_unwritable_depth();
        out.raw(write_record_compact(value));
    }
};

template <>
struct Format<Buffered> {
    static std::string expected() { return "any valid JSON value"; }
    static Read<Buffered> read(const Buffered& node) { return node; }
    template <class J>
    static J write(const Buffered& node) {
        return J(to_value(node));
    }
    static void put(TextWriter& out, const Buffered& node) { out.raw(write_record_compact(to_value(node))); }
};

// Types described by json_form(Tag<T>): records, tagged and untagged
// enumerations, plain enumerations, constants.
template <class T>
requires HasForm<T>
struct Format<T> {
    static constexpr auto form() { return json_form(Tag<T>{}); }
    static std::string expected() { return form().expected(); }
    static Read<T> read(const Buffered& node) { return form().read(node); }
    template <class J>
    static J write(const T& value) {
        return form().template write<J>(value);
    }
    // Forms without a writer of their own go through the ordered value.
    static void put(TextWriter& out, const T& value) {
        if constexpr (requires { form().put(out, value); })
            form().put(out, value);
        else
            out.raw(write_record_compact(form().template write<OrderedValue>(value)));
    }
};

}  // namespace quenmarrow::json
