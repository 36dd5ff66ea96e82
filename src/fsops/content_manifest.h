// ContentManifest and ManifestFile: what a skill folder's content is, file by
// file in manifest order, with its tree hash. Written compact (database) and
// indented with a final line feed ("manifest.json"); never read back as a record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "json/value.h"

namespace quenmarrow::fsops {

struct ManifestFile {
    std::string path;
    std::uint64_t size = 0;  // as fstat reported it for the opened file
    std::string sha256;
    bool operator==(const ManifestFile&) const = default;
};

struct ContentManifest {
    std::string content_hash;
    std::uint64_t file_count = 0;
    std::uint64_t total_bytes = 0;
    std::vector<ManifestFile> files;
    bool operator==(const ContentManifest&) const = default;
};

json::OrderedValue to_json(const ManifestFile& file);
json::OrderedValue to_json(const ContentManifest& manifest);
// The generic value with the same keys, for comparison with a stored manifest.
json::Value to_json_value(const ContentManifest& manifest);

std::string manifest_compact_json(const ContentManifest& manifest);
std::string manifest_indented_json(const ContentManifest& manifest);

}  // namespace quenmarrow::fsops
