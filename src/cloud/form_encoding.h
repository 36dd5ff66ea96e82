// Form bodies and query strings. encode_component and form_pairs write the
// token endpoint's bodies (a space as "%20"); the URL Standard's
// application/x-www-form-urlencoded serializer and parser write the
// authorization address and read the loopback callback's query.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenmarrow::cloud {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// Unreserved bytes (A-Z a-z 0-9 - . _ ~) unchanged, every other byte "%XX".
std::string encode_component(std::string_view text);
// "key=value" pairs joined by "&", both sides through encode_component.
std::string form_pairs(const FormPairs& pairs);

// The URL Standard's serializer for one name or value: A-Z a-z 0-9 * - . _
// unchanged, a space as "+", every other byte "%XX".
std::string form_serialize_component(std::string_view text);
// The URL Standard's parser: split at "&", empty pieces skipped, the first
// "=" separates name and value, "+" is a space, percent bytes decoded, then
// UTF-8 with replacement characters.
FormPairs form_parse(std::string_view query);

}  // namespace quenmarrow::cloud
