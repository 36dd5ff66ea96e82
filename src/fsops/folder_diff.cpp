// diff_directories and bounded_text. Paths are visited in plain byte order of
// their text (not manifest order), and the diff is one hunk replacing the whole
// bounded old text by the whole new one.
#include "fsops/folder_diff.h"

#include <fmt/format.h>

#include <map>
#include <set>
#include <string_view>

#include "common/utf8.h"
#include "fsops/content_manifest.h"
#include "fsops/hashing.h"
#include "fsops/path_parts.h"
#include "fsops/regular_files.h"

namespace quenmarrow::fsops {
namespace {

// Lines end at "\n" (a "\r" right before it goes with it); a lone "\r" stays in its line.
std::vector<std::string_view> split_lines(const std::optional<std::string>& text) {
    // The returned views point into the string inside `text`, so the caller's FileDiff has to
    // outlive them. An absent text and an empty one both give no lines.
    std::vector<std::string_view> lines;
    if (!text) return lines;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        // Both the line and its newline go, so a final newline adds no empty line: "a\nb\n" and
        // "a\nb" both give two lines, while "\n" alone gives one empty line.
        rest.remove_prefix(end + 1);
    }
    return lines;
}

// Needs kind, path and both texts filled in first. The counts in the hunk header are lines of the
// bounded texts, not of the files on disk.
std::string unified_diff(const FileDiff& diff) {
    const auto before = split_lines(diff.before_text);
    const auto after = split_lines(diff.after_text);
    const std::string old_label = diff.kind == "added" ? "/dev/null" : "a/" + diff.path;
    const std::string new_label = diff.kind == "removed" ? "/dev/null" : "b/" + diff.path;
    std::string out = fmt::format("--- {}\n+++ {}\n@@ -1,{} +1,{} @@\n", old_label, new_label, before.size(), after.size());
    for (const auto line : before) fmt::format_to(std::back_inserter(out), "-{}\n", line);
    for (const auto line : after) fmt::format_to(std::back_inserter(out), "+{}\n", line);
    return out;
}

// The pointers refer into manifest.files, so the manifest must outlive the index and its vector
// must not change meanwhile.
std::map<std::string, const ManifestFile*> index_of(const ContentManifest& manifest) {
    std::map<std::string, const ManifestFile*> index;
    for (const auto& file : manifest.files) index[file.path] = &file;
    return index;
}

}  // namespace

std::optional<std::string> bounded_text(const std::filesystem::path& path) {
    auto bytes = read_regular_bytes(path, kDiffMaxFileBytes);
    if (!bytes) return std::nullopt;
    // The whole content is checked before it is cut, so a zero byte after the first 2,000
    // characters still yields none.
    if (bytes->find('\0') != std::string::npos || !common::is_valid_utf8(*bytes)) return std::nullopt;
    // The cut counts characters, not bytes, so the result can reach 8,000 bytes of UTF-8.
    return std::string(common::truncate_scalars(*bytes, kDiffMaxChars));
}

Result<DiffSummary> diff_directories(const std::filesystem::path& before, const std::filesystem::path& after) {
    const auto before_manifest = QM_TRY(hash_directory(before));
    const auto after_manifest = QM_TRY(hash_directory(after));
    const auto before_files = index_of(before_manifest);
    const auto after_files = index_of(after_manifest);
    // A path found on both sides is visited once, and the set's order becomes the order of the
    // entries.
    std::set<std::string> paths;
    for (const auto& [path, file] : before_files) paths.insert(path);
    for (const auto& [path, file] : after_files) paths.insert(path);

    DiffSummary summary;
    for (const auto& path : paths) {
        const auto b = before_files.find(path);
        const auto a = after_files.find(path);
        const ManifestFile* was = b == before_files.end() ? nullptr : b->second;
        const ManifestFile* now = a == after_files.end() ? nullptr : a->second;
        FileDiff diff;
        diff.path = path;
        if (was && now) {
            // Equal digests end the work here, before either file is opened for its text.
            if (was->sha256 == now->sha256) continue;
            diff.kind = "modified";
            ++summary.modified_count;
        } else if (was) {
            diff.kind = "removed";
            ++summary.removed_count;
        } else {
            diff.kind = "added";
            ++summary.added_count;
        }
        if (was) {
            diff.before_size = was->size;
            diff.before_hash = was->sha256;
            // This opens the file again after hashing. If it gives no text, the diff goes on and
            // the entry is marked binary.
            diff.before_text = bounded_text(join_path(before.native(), path));
        }
        if (now) {
            diff.after_size = now->size;
            diff.after_hash = now->sha256;
            diff.after_text = bounded_text(join_path(after.native(), path));
        }
        // Only a side that exists can make the entry binary: a removed file with readable text has
        // no after_text, yet stays text. A file over 65,536 bytes counts as binary whatever it
        // holds.
        diff.binary = (was && !diff.before_text) || (now && !diff.after_text);
        if (!diff.binary) diff.unified_diff = unified_diff(diff);
        summary.entries.push_back(std::move(diff));
    }
    return summary;
}

}  // namespace quenmarrow::fsops
