// Comparing two skill folders file by file through their content manifests:
// every added, removed and modified file with its sizes, digests, a bounded text
// of each side and one whole-file unified hunk when both sides are text.
// Nothing is written; only the two manifest computations can fail.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "error/core_error.h"
#include "json/json.h"

namespace quenmarrow::fsops {

inline constexpr std::size_t kDiffMaxFileBytes = 65536;
inline constexpr std::size_t kDiffMaxChars = 2000;

struct FileDiff {
    std::string path;
    std::string kind;  // "added", "removed" or "modified"
    std::optional<std::uint64_t> before_size;
    std::optional<std::uint64_t> after_size;
    std::optional<std::string> before_hash;
    std::optional<std::string> after_hash;
    std::optional<std::string> before_text;
    std::optional<std::string> after_text;
    std::optional<std::string> unified_diff;
    bool binary = false;
    bool operator==(const FileDiff&) const = default;
};
constexpr auto json_form(json::Tag<FileDiff>) {
    return json::record("FileDiff", json::field("path", &FileDiff::path), json::field("kind", &FileDiff::kind),
                        json::field("beforeSize", &FileDiff::before_size),
                        json::field("afterSize", &FileDiff::after_size),
                        json::field("beforeHash", &FileDiff::before_hash),
                        json::field("afterHash", &FileDiff::after_hash),
                        json::field("beforeText", &FileDiff::before_text),
                        json::field("afterText", &FileDiff::after_text),
                        json::field("unifiedDiff", &FileDiff::unified_diff), json::field("binary", &FileDiff::binary));
}

struct DiffSummary {
    std::uint64_t added_count = 0;
    std::uint64_t removed_count = 0;
    std::uint64_t modified_count = 0;
    std::vector<FileDiff> entries;  // ascending byte order of the path text
    bool operator==(const DiffSummary&) const = default;
};
constexpr auto json_form(json::Tag<DiffSummary>) {
    return json::record("DiffSummary", json::field("addedCount", &DiffSummary::added_count),
                        json::field("removedCount", &DiffSummary::removed_count),
                        json::field("modifiedCount", &DiffSummary::modified_count),
                        json::field("entries", &DiffSummary::entries));
}

Result<DiffSummary> diff_directories(const std::filesystem::path& before, const std::filesystem::path& after);
// The first 2,000 characters of a file of at most 65,536 bytes that is UTF-8 text
// without a zero byte; none otherwise, and on any failure.
std::optional<std::string> bounded_text(const std::filesystem::path& path);

}  // namespace quenmarrow::fsops
