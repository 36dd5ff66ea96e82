// What the GitHub requests share: the error texts of a failed request and the
// redirect policy, judged for every hop before it is requested.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "error/core_error.h"

namespace quenmarrow::staging {

inline constexpr std::string_view kGithubTimedOut =
    "GitHub import timed out. Check your connection and try again.";

struct GithubRequestFailure {
    bool timed_out = false;
    std::string text;
};

CoreError github_request_error(std::string_view context, const GithubRequestFailure& failure);

// `requested` counts the addresses of the chain requested so far, the one that
// answered with this redirect included; `target` is the resolved Location.
Result<void> github_download_redirect_policy(std::size_t requested, std::string_view target);

}  // namespace quenmarrow::staging
