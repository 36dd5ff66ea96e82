// JSON forms of the manifest records, keys in declaration order.
#include "fsops/content_manifest.h"

#include "json/write.h"

namespace quenmarrow::fsops {

// Keys are written in the order they are assigned, so moving a line changes the serialized text.
json::OrderedValue to_json(const ManifestFile& file) {
    json::OrderedValue out = json::OrderedValue::object();
    out["path"] = file.path;
    out["size"] = file.size;
    out["sha256"] = file.sha256;
    return out;
}

// The count and total are copied from the record, not computed from its files. Starting from an
// explicit array makes an empty manifest write "files" as [].
json::OrderedValue to_json(const ContentManifest& manifest) {
    json::OrderedValue files = json::OrderedValue::array();
    for (const auto& file : manifest.files) files.push_back(to_json(file));
    json::OrderedValue out = json::OrderedValue::object();
    out["contentHash"] = manifest.content_hash;
    out["fileCount"] = manifest.file_count;
    out["totalBytes"] = manifest.total_bytes;
    out["files"] = std::move(files);
    return out;
}

// The conversion gives up declaration order: json::Value sorts keys by bytes, so "files" comes
// before "totalBytes".
json::Value to_json_value(const ContentManifest& manifest) {
    return json::Value(to_json(manifest));
}

std::string manifest_compact_json(const ContentManifest& manifest) { return json::write_record_compact(to_json(manifest)); }
std::string manifest_indented_json(const ContentManifest& manifest) { return json::write_record_pretty(to_json(manifest)); }

}  // namespace quenmarrow::fsops
