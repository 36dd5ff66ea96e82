// UpdateConsent: the user's consent to one reviewed cloud update, tying the
// review's token to the candidate's hash; both keys are required.
#pragma once

#include <string>

#include "json/json.h"

namespace quenmarrow::models {

struct UpdateConsent {
    std::string review_token;
    std::string candidate_hash;

    bool operator==(const UpdateConsent&) const = default;
};
constexpr auto json_form(json::Tag<UpdateConsent>) {
    return json::record("UpdateConsent", json::field("reviewToken", &UpdateConsent::review_token),
                        json::field("candidateHash", &UpdateConsent::candidate_hash));
}

}  // namespace quenmarrow::models
