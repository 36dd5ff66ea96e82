// One header block of the bundle: the path split into prefix and name, the
// fixed numeric fields and the checksum. Nothing here reads the disk.
#pragma once

#include <cstdint>
#include <string_view>

#include "cloud/upload/bundle_writer.h"
#include "error/core_error.h"

namespace quenmarrow::cloud::upload {

// "Path does not fit in a skill bundle: {path}"
CoreError path_does_not_fit(std::string_view path);

// Fills all 512 bytes of `header` for a regular file of `size` bytes at `path`.
Result<void> write_file_header(BundleHeader header, std::string_view path, std::uint64_t size, bool executable);

}  // namespace quenmarrow::cloud::upload
