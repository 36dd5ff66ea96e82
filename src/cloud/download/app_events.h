// The application handle as the download code sees it: the two pushes the
// cloud commands make over the shell's event functions. src/cloud never
// includes the shell.
#pragma once

#include <vector>

#include "models/documents.h"
#include "models/library_state.h"
#include "models/reviews.h"

namespace quenmarrow::cloud::download {

class AppEvents {
public:
    virtual ~AppEvents() = default;
    virtual void push_inventory(const models::AppState& state, models::InventoryChangeReason reason) = 0;
    virtual void push_reviews(const std::vector<models::ReviewItem>& items) = 0;
};

}  // namespace quenmarrow::cloud::download
