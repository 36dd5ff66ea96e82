// What a cloud update job answers when it threw or was dropped before it ended.
#pragma once

#include <string_view>

namespace quenmarrow::cloud::sync {

inline constexpr std::string_view kUpdateTaskFailed = "Cloud skill update task failed";

}  // namespace quenmarrow::cloud::sync
