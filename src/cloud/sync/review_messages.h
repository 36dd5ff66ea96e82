// The texts a reviewed update or a local-change decision ends with when the
// reviewed state no longer fits.
#pragma once

#include <string_view>

#include "reviews/naming_consent.h"

namespace quenmarrow::cloud::sync {

inline constexpr std::string_view kUpdateChangedSinceReview =
    "This update changed since you reviewed it. Review it again.";
inline constexpr std::string_view kCopiesChangedSinceReview =
    "This skill or its copies changed after you reviewed the update. Review it again.";
inline constexpr std::string_view kUpdateNoLongerAvailable =
    "This update is no longer available. Nothing was changed.";
inline constexpr std::string_view kCloudOffersAnotherRevision =
    "The cloud now offers a different revision than the one you reviewed. Review the update again.";
// The library's own refusal of an unconsented name change says the same.
inline constexpr std::string_view kDeclaresAnotherName = reviews::kCloudNameConsent;
inline constexpr std::string_view kOnlyDownloadedSkills = "Only downloaded skills can take the cloud version";
inline constexpr std::string_view kCloudHasNewerRevision =
    "The cloud has a newer revision than the one you reviewed. Update the skill, then review this copy again.";

}  // namespace quenmarrow::cloud::sync
