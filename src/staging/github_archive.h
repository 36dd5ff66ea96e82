// extract_github_archive_into: the selected sub-tree of a GitHub code archive
// (gzip, then tar, read from memory as a stream) written through a TreeSink.
// Every entry is checked against the limits before any of its bytes are
// written, and the inflated stream itself is bounded, so no archive exhausts
// memory, disk or time before it is refused.
#pragma once

#include <cstdint>
#include <string_view>

#include "error/core_error.h"
#include "fsops/tree_sink.h"

namespace quenmarrow::staging {

inline constexpr std::uint64_t kGithubMaxEntries = 4000;
inline constexpr std::uint64_t kGithubMaxSelectedFiles = 2000;
inline constexpr std::uint64_t kGithubMaxFileBytes = 10'485'760;
inline constexpr std::uint64_t kGithubMaxContentBytes = 52'428'800;
// The 50 MiB of content plus the headers and padding of 4,000 entries.
inline constexpr std::uint64_t kGithubMaxInflatedBytes = 67'108'864;

// `selected_path` is empty for the whole branch, else validated segments joined with "/".
Result<void> extract_github_archive_into(std::string_view archive, std::string_view selected_path,
                                         fsops::TreeSink& sink);

}  // namespace quenmarrow::staging
