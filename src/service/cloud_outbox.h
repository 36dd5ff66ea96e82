// The upload queue's records and naming rules: one skill to publish, and the
// cloud name (slug) a skill is published under.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "database/cloud_outbox.h"

namespace quenmarrow::service {

// The organization is used only for a skill that has no cloud link yet.
struct UploadRequest {
    std::string skill_id;
    std::optional<std::string> organization_id;

    bool operator==(const UploadRequest&) const = default;
};

// The cloud link written after an accepted upload.
using CloudLinkRecord = database::FinishedUpload;

// 1 to 80 bytes of [a-z0-9-], the first not "-"; repeated and trailing "-" are fine.
bool is_valid_cloud_name(std::string_view slug);
// The default cloud name of a skill without a cloud link: the title's slug,
// else the slug of "skill-{id}", else "skill".
std::string cloud_slug_for(std::string_view title, std::string_view skill_id);

}  // namespace quenmarrow::service
