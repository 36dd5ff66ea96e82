// AutomaticInstallOutcome: how one automatic install request ended, written as
// a bare JSON string. Every reason not to install is an outcome, not an error.
#pragma once

#include "json/json.h"

namespace quenmarrow::models {

enum class AutomaticInstallOutcome { Applied, Skipped, Held, NeedsReview };
constexpr auto json_form(json::Tag<AutomaticInstallOutcome>) {
    return json::enumeration<AutomaticInstallOutcome>("applied", "skipped", "held", "needs_review");
}

}  // namespace quenmarrow::models
