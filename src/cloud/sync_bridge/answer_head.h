// The answer's head as the page may read it: returned_header names the six
// headers that never go back; answer_headers turns the raw lines of the final
// response into lower-cased pairs, one per line, values trimmed of spaces and
// tabs. A line whose name is no token, whose value holds a byte outside tab
// and 0x20-0x7E, or that a folded line continues, is left out; a line without
// ":" or with a NUL makes the whole head unreadable (none).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/sync_bridge.h"

namespace quenmarrow::cloud::sync_bridge {

bool returned_header(std::string_view lower_name);

// `lines` may begin with the status line, which is skipped.
std::optional<std::vector<models::HeaderPair>> answer_headers(const std::vector<std::string>& lines);

}  // namespace quenmarrow::cloud::sync_bridge
