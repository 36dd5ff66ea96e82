// Which skills a confirmed change plan gives the cloud to receive. Pure: no
// database, no sign-in; the caller supplies the linked-skill test and whether
// the user is signed in.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "models/change_plan.h"
#include "service/cloud_outbox.h"

namespace quenmarrow::cloud::upload {

using IsLinkedSkill = std::function<bool(std::string_view skill_id)>;

// Empty unless the plan is "completed"; each skill once, in operation order, without an organization.
std::vector<service::UploadRequest> publish_requests_for_plan(const models::ChangePlan& plan,
                                                              const IsLinkedSkill& is_linked, bool signed_in);

}  // namespace quenmarrow::cloud::upload
