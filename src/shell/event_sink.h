// The seam through which the core pushes named events to the page. Emitting is
// safe from any thread and fire-and-forget: callers ignore a failed emit.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "error/core_error.h"

namespace quenmarrow::shell {

class EventSink {
public:
    virtual ~EventSink() = default;
    virtual Result<void> emit(std::string_view event, const nlohmann::json& payload) = 0;
};

}  // namespace quenmarrow::shell
