// Unicode lower-casing of a whole bundle path with the root locale, so that the
// duplicate check never depends on the user's locale (a Turkish locale would
// lower "I" to a dotless i). Comparison keys only; never written anywhere.
#pragma once

#include <string>
#include <string_view>

namespace quenmarrow::cloud::download {

// `path` must be valid UTF-8; the key is UTF-16 text.
std::u16string lowered_path_key(std::string_view path);

}  // namespace quenmarrow::cloud::download
