// Text quoted the way debug forms show it: quotation mark and reverse solidus
// escaped, \n \r \t by name, other control bytes as \u{hex}; the rest unchanged.
#pragma once

#include <string>
#include <string_view>

namespace quenmarrow {

std::string quoted_debug_text(std::string_view text);

}  // namespace quenmarrow
