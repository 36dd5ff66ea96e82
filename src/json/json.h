// The JSON layer in one include: parsing, the typed readers and the writers.
// Records are described once, next to their struct, and read and written from
// that description:
//
//   struct PackInput {
//       std::optional<std::string> id;                 // optional: missing or null is none, written as null
//       std::string publisher_id;                      // required: "missing field `publisherId`"
//       std::vector<std::string> tags;
//       std::int64_t sort_order = 0;
//       std::optional<std::string> note;
//   };
//   constexpr auto json_form(json::Tag<PackInput>) {   // in PackInput's namespace
//       return json::record("PackInput",               // invalid type: ..., expected struct PackInput
//                           json::field("id", &PackInput::id),
//                           json::field("publisherId", &PackInput::publisher_id),
//                           json::defaulted("tags", &PackInput::tags),   // missing keeps the member's
//                           default json::defaulted("sortOrder", &PackInput::sort_order, [] { return 7; }),
//                           json::omitted("note", &PackInput::note));    // not written when absent
//   }
//   PackInput pack = QM_TRY(json::read_text<PackInput>(text));  // duplicates and positions reported
//   PackInput same = QM_TRY(json::read_value<PackInput>(value)); // from a generic value
//   std::string compact = json::write_text(pack);                // keys in declaration order
//   json::Value sorted = json::to_value(pack);                   // keys in ascending byte order
//
// Enumerations: json::enumeration<Mode>("unmanaged", "symlink", "managed_copy")
// (values 0..N-1 in that order). Internally tagged std::variant:
// json::tagged<PinOutcome>("PinOutcome", "kind", "pin", "release", "unchanged"),
// each alternative a record (a field-less struct needs no form). Untagged:
// json::untagged<Selection>("CloudUpdateSelection"), with json::constant<All>("all")
// for a fixed text. Every record also reads from an array positionally unless
// its form ends in .objects_only().
// Inside a form, read a nested value with json::read<T>(node); readers return
// json::Read<T> (a json::Error with its position); the entry points below turn
// it into Result<T>.
#pragma once

#include <string>
#include <string_view>

#include "json/buffered.h"
#include "json/direct_read.h"
#include "json/error.h"
#include "json/format.h"
#include "json/forms.h"
#include "json/value.h"
#include "json/write.h"

namespace quenmarrow::json {

template <class T>
Read<T> read(const Value& value) {
    auto node = to_buffered(value);
    if (!node) return std::unexpected(std::move(node).error());
    return Format<T>::read(*node);
}

// The same through the buffered value alone, which read_text takes wherever
// reading straight from the text gives none (and which words every error).
template <class T>
Result<T> read_text_buffered(std::string_view text) {
    auto node = parse_buffered(text);
    if (!node) return std::unexpected(to_core_error(node.error()));
    return to_result(Format<T>::read(*node));
}

// JSON text as T: exactly one value, repeated known keys fail, errors end in
// " at line {line} column {column}".
template <class T>
Result<T> read_text(std::string_view text) {
    if (auto read = read_text_directly<T>(text)) return std::move(*read);
    return read_text_buffered<T>(text);
}

template <class T>
Result<T> read_value(const Value& value) {
    return to_result(read<T>(value));
}

template <class T>
Value to_value(const T& value) {
    return Format<T>::template write<Value>(value);
}

template <class T>
OrderedValue to_ordered(const T& value) {
    return Format<T>::template write<OrderedValue>(value);
}

// Compact, keys in declaration order.
template <class T>
std::string write_text(const T& value) {
    TextWriter out;
    Format<T>::put(out, value);
    return out.take();
}

// The same text written into room reserved once, after a pass that only
// counts: for large answers, where growing by doubling would touch about
// twice the memory (fresh pages are the dearest part of writing them).
template <class T>
std::string write_text_reserved(const T& value) {
    TextWriter count = TextWriter::counting();
    Format<T>::put(count, value);
    TextWriter out;
    out.reserve(count.size() + TextWriter::kRoomAfter);
    Format<T>::put(out, value);
    return out.take();
}

// Compact, keys in ascending byte order (the text of the generic value).
template <class T>
std::string write_value_text(const T& value) {
    return write_record_compact(to_value(value));
}

// Indented by two spaces, keys in declaration order, one final line feed.
template <class T>
std::string write_pretty_text(const T& value) {
    return write_record_pretty(to_ordered(value));
}

}  // namespace quenmarrow::json
