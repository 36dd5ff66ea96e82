// Whole-file JSON replacement: the document goes to ".tmp-{uuid}" beside the
// target, is flushed, renamed over the target in one step, and the folder is
// flushed; a reader sees the old or the new document, never a mix.
#pragma once

#include <filesystem>

#include "error/core_error.h"
#include "json/value.h"

namespace quenmarrow::fsops {

// Keys of every object in ascending byte order (json::Value keeps them so).
Result<void> atomic_write_json(const std::filesystem::path& path, const json::Value& value);
// Keys in the value's own order. With `private_mode` the folder is made 0700 and the file 0600.
Result<void> atomic_write_json_with_mode(const std::filesystem::path& path, const json::OrderedValue& value,
                                         bool private_mode);

}  // namespace quenmarrow::fsops
