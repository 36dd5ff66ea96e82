// A quick reader for well-formed JSON text, the kind the system writes and the
// cloud answers with: it gives exactly the value (positions included) that the
// full parser gives, or none, and then the full parser reads the text and words
// its error. It declines whatever it need not handle: any syntax error, a byte
// order mark, surrogate escapes, numbers that do not fit their type exactly,
// and nesting deeper than kMaxDepth.
#pragma once

#include <optional>
#include <string_view>

#include "json/buffered.h"

namespace quenmarrow::json {

std::optional<Buffered> read_plain(std::string_view text);

}  // namespace quenmarrow::json
