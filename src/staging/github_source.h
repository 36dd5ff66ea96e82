// GitHub repository addresses: the parsed source, the segment rule, the source
// coordinate that keys an import's artifact source, and the three hosts an
// import may talk to. Parsing accepts only canonical HTTPS addresses of the
// web host, so a coordinate always names exactly one repository folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "error/core_error.h"

namespace quenmarrow::staging {

inline constexpr std::string_view kGithubWebHost = "github.com";
inline constexpr std::string_view kGithubApiHost = "api.github.com";
inline constexpr std::string_view kGithubArchiveHost = "codeload.github.com";

struct GithubSource {
    std::string owner;
    std::string repo;  // every trailing ".git" removed
    std::optional<std::string> branch;
    std::string path;  // the segments after the branch joined with "/"; empty for the whole branch
    bool operator==(const GithubSource&) const = default;
};

Result<GithubSource> parse_github_source(std::string_view address);
Result<void> validate_github_segment(std::string_view segment, std::string_view label);
std::string github_source_coordinate(const GithubSource& source, std::string_view branch);

}  // namespace quenmarrow::staging
