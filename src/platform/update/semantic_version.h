// Semantic versions (2.0.0): parsing of the strict text form and the order the
// updater offers releases in (precedence, then build metadata by the same
// identifier rules, no build metadata lowest).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenmarrow::platform::update {

struct SemanticVersion {
    // Digits without leading zeros, kept as text so no size overflows.
    std::string major, minor, patch;
    std::vector<std::string> pre_release;
    std::vector<std::string> build;
};

std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// Negative, zero or positive as `a` orders before, with or after `b`.
int compare_versions(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace quenmarrow::platform::update
