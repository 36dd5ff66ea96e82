// The building blocks of json_form: records (objects, also read positionally
// from arrays), internally tagged and untagged std::variants, enumerations by
// text, and constant texts. Reading keeps these rules: keys match exactly,
// unknown keys are skipped, the first repeated known key fails, and missing
// required keys are reported in declaration order after the whole object.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include "json/format.h"

namespace quenmarrow::json {

enum class FieldRule {
    plain,      // required; a std::optional member reads missing or null as none
    defaulted,  // missing keeps the default (and may be cut from a positional array)
    omitted,    // like defaulted, and not written when absent or empty
};

// Keeps the record's own default for the member (its member initializer).
struct RecordDefault {};

template <class R, class M, class D = RecordDefault>
struct Field {
    std::string_view key;
    M R::*member;
    FieldRule rule;
    D make_default;

    using Record = R;
    using Member = M;

    bool required() const { return rule == FieldRule::plain && !is_optional_v<M>; }
    bool may_be_missing_from_array() const { return rule != FieldRule::plain; }
    void set_default(R& record) const {
        if constexpr (!std::is_same_v<D, RecordDefault>) record.*member = make_default();
    }
    bool written(const R& record) const {
        if (rule != FieldRule::omitted) return true;
        const M& value = record.*member;
        if constexpr (is_optional_v<M>)
            return value.has_value();
        else if constexpr (requires { value.empty(); })
            return !value.empty();
        else
            return true;
    }
};

template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member) {
    return {key, member, FieldRule::plain, {}};
}
template <class R, class M>
constexpr Field<R, M> defaulted(std::string_view key, M R::*member) {
    return {key, member, FieldRule::defaulted, {}};
}
// make() gives the value of a missing key, e.g. [] { return 60; }.
template <class R, class M, class D>
constexpr Field<R, M, D> defaulted(std::string_view key, M R::*member, D make) {
    return {key, member, FieldRule::defaulted, make};
}
template <class R, class M>
constexpr Field<R, M> omitted(std::string_view key, M R::*member) {
    return {key, member, FieldRule::omitted, {}};
}

template <class R, class... F>
struct RecordForm {
    std::string_view name;
    std::tuple<F...> fields;
    // Whether an array is read as the values in declaration order.
    bool positional = true;

    static constexpr std::size_t count = sizeof...(F);

    std::string expected() const { return "struct " + std::string(name); }

    // The same record read from objects alone: an array is the wrong type.
    constexpr RecordForm objects_only() const {
        RecordForm copy = *this;
        copy.positional = false;
        return copy;
    }

    Read<R> read(const Buffered& node) const {
        if (node.is_object()) return read_members(node, {});
        if (node.is_array() && positional) return read_items(node);
        return std::unexpected(node.error(invalid_type(node.describe(), expected())));
    }

    // Reads the members of `owner` (an object) as this record's fields,
    // skipping the member named `skip` (the tag of a tagged enumeration).
    Read<R> read_members(const Buffered& owner, std::optional<std::string_view> skip) const {
        return read_members(owner, skip, std::index_sequence_for<F...>{});
    }

    template <class J>
    void write_into(J& object, const R& record) const {
        std::apply([&](const auto&... each) { (write_field(object, record, each), ...); }, fields);
    }

    template <class J>
    J write(const R& record) const {
        J object = J::object();
        write_into(object, record);
        return object;
    }

    void put_members(TextWriter& out, const R& record) const {
        std::apply([&](const auto&... each) { (put_field(out, record, each), ...); }, fields);
    }

    void put(TextWriter& out, const R& record) const {
        out.begin_object();
        put_members(out, record);
        out.end_object();
    }

private:
    template <class J, class Fd>
    static void write_field(J& object, const R& record, const Fd& each) {
        if (each.written(record))
            object[std::string(each.key)] =
                Format<typename Fd::Member>::template write<J>(record.*each.member);
    }

    template <class Fd>
    static void put_field(TextWriter& out, const R& record, const Fd& each) {
        if (!each.written(record)) return;
        out.key(each.key);
        Format<typename Fd::Member>::put(out, record.*each.member);
    }

    template <class Fd>
    static std::optional<Error> assign(R& record, const Fd& each, const Buffered& value) {
        auto read_value = Format<typename Fd::Member>::read(value);
        if (!read_value) return std::move(read_value).error();
        record.*each.member = std::move(*read_value);
        return std::nullopt;
    }

    template <std::size_t... I>
    Read<R> read_members(const Buffered& owner, std::optional<std::string_view> skip,
                         std::index_sequence<I...>) const {
        R record{};
        std::array<bool, count> seen{};
        std::optional<Error> error;
        auto take = [&]<std::size_t K>(std::integral_constant<std::size_t, K>,
                                       const Buffered::Member& member) {
            const auto& each = std::get<K>(fields);
            if (member.key != each.key) return false;
            if (seen[K]) {
                error = Error(duplicate_field(each.key), member.key_end);
            } else {
                seen[K] = true;
                error = assign(record, each, member.value);
            }
            return true;
        };
        static_cast<void>(take);  // a record may have no fields
        for (const auto& member : owner.members) {
            if (skip && member.key == *skip) continue;
            static_cast<void>((take(std::integral_constant<std::size_t, I>{}, member) || ...));
            if (error) return std::unexpected(std::move(*error));
        }
        auto settle = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
            const auto& each = std::get<K>(fields);
            if (seen[K]) return true;
            if (each.required()) {
                error = owner.error(missing_field(each.key));
                return false;
            }
            each.set_default(record);
            return true;
        };
        static_cast<void>(settle);
        static_cast<void>((settle(std::integral_constant<std::size_t, I>{}) && ...));
        if (error) return std::unexpected(std::move(*error));
        return record;
    }

    Read<R> read_items(const Buffered& node) const {
        return read_items(node, std::index_sequence_for<F...>{});
    }

    template <std::size_t... I>
    Read<R> read_items(const Buffered& node, std::index_sequence<I...>) const {
        R record{};
        std::optional<Error> error;
        auto take = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
            const auto& each = std::get<K>(fields);
            if (K < node.items.size())
                error = assign(record, each, node.items[K]);
            else if (each.may_be_missing_from_array())
                each.set_default(record);
            // The count is the position of the value that cannot be done
            // without, past the array's end when defaulted values were cut.
            else
                error = node.error(
                    invalid_length(K, expected() + " with " + std::to_string(count) + " elements"));
            return !error;
        };
        static_cast<void>(take);
        static_cast<void>((take(std::integral_constant<std::size_t, I>{}) && ...));
        if (error) return std::unexpected(std::move(*error));
        if (node.items.size() > count) {
            // Read from text the array was buffered whole; a generic value says it plainly.
            std::string wanted =
                node.end ? std::to_string(count) + " elements in sequence" : "fewer elements in array";
            return std::unexpected(node.error(invalid_length(node.items.size(), wanted)));
        }
        return record;
    }
};

namespace detail {

template <class... F>
struct FirstRecord {
    using type = void;
};
template <class F0, class... F>
struct FirstRecord<F0, F...> {
    using type = typename F0::Record;
};

}  // namespace detail

// A record: json::record("PackInput", json::field(...), ...) expects "struct PackInput".
// A record without fields names its type: json::record<Release>("PinOutcome::Release").
// json::record(...).objects_only() refuses the positional array form.
template <class R = void, class... F>
constexpr auto record(std::string_view name, F... fields) {
    using Deduced = std::conditional_t<std::is_void_v<R>, typename detail::FirstRecord<F...>::type, R>;
    static_assert(!std::is_void_v<Deduced>, "a record without fields names its type: record<T>(name)");
    return RecordForm<Deduced, F...>{name, std::tuple<F...>{fields...}, true};
}

namespace detail {

// The record form of a variant alternative; a field-less struct needs none.
template <class Alt>
constexpr auto alternative_form() {
    if constexpr (HasForm<Alt>)
        return json_form(Tag<Alt>{});
    else {
        static_assert(std::is_empty_v<Alt>, "a tagged alternative with fields needs a json_form record");
        return RecordForm<Alt>{"", {}, true};
    }
}

}  // namespace detail

// An internally tagged enumeration over std::variant<Alts...>: an object whose
// `tag` key names the alternative (names given in the variant's order) and
// whose other keys are that alternative's record. The tag is written first and
// found wherever it stands when read. The object is read whole before its
// alternative, so an alternative's error stands where the object ends.
template <class V, std::size_t N>
struct TaggedForm {
    std::string_view name;
    std::string_view tag;
    std::array<std::string_view, N> variants;

    static_assert(std::variant_size_v<V> == N, "one tag text per alternative");

    std::string expected() const { return "internally tagged enum " + std::string(name); }

    Read<V> read(const Buffered& node) const {
        if (!node.is_object()) return std::unexpected(node.error(invalid_type(node.describe(), expected())));
        std::optional<std::size_t> index;
        for (const auto& member : node.members) {
            if (member.key != tag) continue;
            if (index) return std::unexpected(Error(duplicate_field(tag), member.key_end));
            const Buffered& value = member.value;
            if (!value.is_string())
                return std::unexpected(value.error(invalid_type(value.describe(), "variant identifier")));
            for (std::size_t i = 0; i < N && !index; ++i)
                if (variants[i] == value.text) index = i;
            if (!index) return std::unexpected(value.error(unknown_variant(value.text, variants)));
        }
        if (!index) return std::unexpected(node.error(missing_field(tag)));
        return read_alternative(node, *index, std::make_index_sequence<N>{});
    }

    template <class J>
    J write(const V& value) const {
        J object = J::object();
        object[std::string(tag)] = std::string(variants[value.index()]);
        std::visit(
            [&]<class Alt>(const Alt& alternative) {
                detail::alternative_form<Alt>().write_into(object, alternative);
            },
            value);
        return object;
    }

    void put(TextWriter& out, const V& value) const {
        out.begin_object();
        out.key(tag);
        out.string(variants[value.index()]);
        std::visit(
            [&]<class Alt>(const Alt& alternative) {
                detail::alternative_form<Alt>().put_members(out, alternative);
            },
            value);
        out.end_object();
    }

private:
    template <std::size_t... I>
    Read<V> read_alternative(const Buffered& node, std::size_t index, std::index_sequence<I...>) const {
        std::optional<Read<V>> out;
        auto try_one = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
            if (K != index) return false;
            auto alternative =
                detail::alternative_form<std::variant_alternative_t<K, V>>().read_members(node, tag);
            if (!alternative)
                out.emplace(std::unexpected(Error(alternative.error().message(), node.end)));
            else
                out.emplace(V(std::in_place_index<K>, std::move(*alternative)));
            return true;
        };
        static_cast<void>((try_one(std::integral_constant<std::size_t, I>{}) || ...));
        return std::move(*out);
    }
};

// json::tagged<PinOutcome>("PinOutcome", "kind", "pin", "release", "unchanged")
template <class V, class... S>
constexpr TaggedForm<V, sizeof...(S)> tagged(std::string_view name, std::string_view tag, S... variants) {
    return {name, tag, {std::string_view(variants)...}};
}

// An untagged enumeration over std::variant<Alts...>: the first alternative
// (in the variant's order) that reads the value wins; each writes as itself.
template <class V>
struct UntaggedForm {
    std::string_view name;

    std::string expected() const { return "untagged enum " + std::string(name); }

    Read<V> read(const Buffered& node) const {
        return read(node, std::make_index_sequence<std::variant_size_v<V>>{});
    }

    template <class J>
    J write(const V& value) const {
        return std::visit(
            []<class Alt>(const Alt& alternative) { return Format<Alt>::template write<J>(alternative); },
            value);
    }

    void put(TextWriter& out, const V& value) const {
        std::visit([&]<class Alt>(const Alt& alternative) { Format<Alt>::put(out, alternative); }, value);
    }

private:
    template <std::size_t... I>
    Read<V> read(const Buffered& node, std::index_sequence<I...>) const {
        std::optional<V> out;
        auto try_one = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
            auto alternative = Format<std::variant_alternative_t<K, V>>::read(node);
            if (alternative) out.emplace(std::in_place_index<K>, std::move(*alternative));
            return out.has_value();
        };
        static_cast<void>((try_one(std::integral_constant<std::size_t, I>{}) || ...));
        if (!out)
            return std::unexpected(
                node.error("data did not match any variant of untagged enum " + std::string(name)));
        return std::move(*out);
    }
};

template <class V>
constexpr UntaggedForm<V> untagged(std::string_view name) {
    return {name};
}

// An enumeration whose values 0..N-1 are written as the texts given in that
// order; also read from the one-key object {"text": null}.
template <class E, std::size_t N>
struct EnumForm {
    std::array<std::string_view, N> names;

    std::string expected() const { return "string or map"; }

    std::string_view text(E value) const { return names[static_cast<std::size_t>(value)]; }
    std::optional<E> from_text(std::string_view text) const {
        for (std::size_t i = 0; i < N; ++i)
            if (names[i] == text) return static_cast<E>(i);
        return std::nullopt;
    }

    Read<E> read(const Buffered& node) const {
        if (node.is_string()) {
            if (auto value = from_text(node.text)) return *value;
            return std::unexpected(node.error(unknown_variant(node.text, names)));
        }
        if (node.is_object()) {
            if (node.members.size() != 1)
                return std::unexpected(node.error(invalid_value("map", "map with a single key")));
            const auto& member = node.members.front();
            auto value = from_text(member.key);
            if (!value) return std::unexpected(Error(unknown_variant(member.key, names), member.key_end));
            if (!member.value.is_null())
                return std::unexpected(
                    member.value.error(invalid_type(member.value.describe(), "unit variant")));
            return *value;
        }
        return std::unexpected(node.error(invalid_type(node.describe(), expected())));
    }

    template <class J>
    J write(E value) const {
        return J(std::string(text(value)));
    }

    void put(TextWriter& out, E value) const { out.string(text(value)); }
};

// json::enumeration<PlacementMode>("unmanaged", "symlink", "managed_copy")
template <class E, class... S>
constexpr EnumForm<E, sizeof...(S)> enumeration(S... names) {
    return {{std::string_view(names)...}};
}

template <class E>
requires HasForm<E> && std::is_enum_v<E> std::string_view enum_text(E value) {
    return json_form(Tag<E>{}).text(value);
}

template <class E>
requires HasForm<E> && std::is_enum_v<E> std::optional<E> enum_from_text(std::string_view text) {
    return json_form(Tag<E>{}).from_text(text);
}

// A field-less type written as one fixed text and read only from exactly it
// (the "all" of a selection that is otherwise a list).
template <class T>
struct ConstantForm {
    std::string_view text;

    std::string expected() const { return "`" + std::string(text) + "`"; }

    Read<T> read(const Buffered& node) const {
        if (node.is_string() && node.text == text) return T{};
        if (node.is_string()) return std::unexpected(node.error(invalid_value(node.describe(), expected())));
        return std::unexpected(node.error(invalid_type(node.describe(), expected())));
    }

    template <class J>
    J write(const T&) const {
        return J(std::string(text));
    }

    void put(TextWriter& out, const T&) const { out.string(text); }
};

template <class T>
constexpr ConstantForm<T> constant(std::string_view text) {
    return {text};
}

// A field-less variant of an untagged selection, written as its text and read
// as an enum's unit variant: the text, its index as an integer, or the one-key
// object {"text": null}.
template <class T>
struct UnitVariantForm {
    std::string_view text;
    std::uint64_t index = 0;

    std::string expected() const { return "unit variant `" + std::string(text) + "`"; }

    Read<T> read(const Buffered& node) const {
        if (node.is_string() && node.text == text) return T{};
        if (node.kind == Buffered::Kind::unsigned_integer && node.unsigned_integer == index) return T{};
        if (node.is_object() && node.members.size() == 1 && node.members.front().key == text &&
            node.members.front().value.is_null())
            return T{};
        return std::unexpected(node.error(invalid_type(node.describe(), expected())));
    }

    template <class J>
    J write(const T&) const {
        return J(std::string(text));
    }

    void put(TextWriter& out, const T&) const { out.string(text); }
};

template <class T>
constexpr UnitVariantForm<T> unit_variant(std::string_view text, std::uint64_t index) {
    return {text, index};
}

}  // namespace quenmarrow::json
