// handle_drop_event: a completed drop of items on the window. Exactly one path
// is prepared as a local import and reported on "import://prepared"; any other
// count, or a failed preparation, is reported on "import://failed". Source "drop".
#pragma once

#include <filesystem>
#include <vector>

#include "error/core_error.h"
#include "models/change_plan.h"
#include "shell/app_handle.h"

namespace quenmarrow::shell {

// The library service's side of a drop, made shared state by setup once the
// service exists. Answers the prepared ChangePlan.
class LocalImportPreparer {
public:
    virtual ~LocalImportPreparer() = default;
    virtual Result<models::ChangePlan> prepare_local_import(const std::filesystem::path& path) = 0;
};

void handle_drop_event(const AppHandle& app, const std::vector<std::filesystem::path>& paths);

}  // namespace quenmarrow::shell
