// The seam through which the core pushes named events to the page. Emitting is
// safe from any thread and fire-and-forget: callers ignore a failed emit.
// Payloads arrive as JSON text already written, so records keep their key order.
#pragma once

#include <string>
#include <string_view>

#include "error/core_error.h"

namespace quenmarrow::shell {

class EventSink {
public:
    virtual ~EventSink() = default;
    virtual Result<void> emit(std::string_view event, std::string payload_json) = 0;
};

}  // namespace quenmarrow::shell
