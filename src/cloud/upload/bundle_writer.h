// pack_bundle: a committed revision folder as the ustar bundle that the upload
// sends, built whole in memory with fixed header values (no times, owners,
// folders or links), so the same content always gives the same bytes. Every
// file is read once below a no-follow walk and hashed as it is read: whatever
// differs from the folder's manifest fails rather than being sent under the
// manifest's hash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "error/core_error.h"

namespace quenmarrow::cloud::upload {

inline constexpr std::string_view kBundleChanged = "Skill revision changed while it was packed for upload";
inline constexpr std::string_view kBundleTooLarge = "Skill exceeds the cloud upload size limit";
inline constexpr std::string_view kBundleFieldOverflow = "Skill bundle numeric field overflowed";
inline constexpr std::string_view kBundleChecksumOverflow = "Skill bundle checksum overflowed";

inline constexpr std::size_t kBundleBlock = 512;

using BundleHeader = std::span<char, kBundleBlock>;

struct PackedBundle {
    std::string bytes;
    std::string content_hash;  // the manifest's tree hash, 64 lower-case hex digits
};

// Within the cloud's bundle size limit.
Result<PackedBundle> pack_bundle(const std::filesystem::path& folder);
// The same with another limit on the whole bundle, end blocks included.
Result<PackedBundle> pack_bundle_capped(const std::filesystem::path& folder, std::uint64_t cap);

// `value` as (width - 1) zero-padded octal digits and a NUL at header[offset];
// nothing is written when the digits do not fit.
Result<void> write_octal(BundleHeader header, std::size_t offset, std::uint64_t value, std::size_t width);

}  // namespace quenmarrow::cloud::upload
