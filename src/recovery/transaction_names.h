// Names that recovery reads back from the library's folders: the kept-aside
// folders of the older layout and the scratch names the leftover scan reports.
#pragma once

#include <string>
#include <string_view>

#include "error/core_error.h"

namespace quenmarrow::recovery {

inline constexpr std::string_view kOlderRetainedPrefix = ".quenmarrow-retained-";

// The plan id of ".quenmarrow-retained-{plan}-{uuid}" (the UUID of any version, either case).
Result<std::string> older_layout_plan(std::string_view name);
// Whether an entry name is one of the scratch names the scan reports.
bool is_leftover_candidate(std::string_view name, bool in_staging);

}  // namespace quenmarrow::recovery
