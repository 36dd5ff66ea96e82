// The front matter of a "SKILL.md" and the skill name it declares. The text
// is outside input: its length is bounded the way the front end bounds it,
// and the YAML is checked for repeated keys on the event stream, where an
// alias is one event, before it is loaded.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "reviews/declared_names.h"

namespace quenmarrow::reviews {

// The front end counts the same text in UTF-16 code units.
inline constexpr std::size_t kMaxFrontMatterUnits = 65536;

std::size_t utf16_units(std::string_view text);

// The lines between the opening "---" and the closing "---" or "...".
struct FrontMatter {
    enum class Kind { Absent, Unclosed, Text };
    Kind kind = Kind::Absent;
    std::string text;
};
// `text` is valid UTF-8 without a byte-order mark.
FrontMatter split_front_matter(std::string_view text);

// The declaration of the front matter's YAML text.
Declaration declared_name_of_yaml(const std::string& yaml);

// A plain scalar that the YAML 1.2 core schema reads as null, a boolean or a number.
bool core_schema_non_text(std::string_view plain);

}  // namespace quenmarrow::reviews
