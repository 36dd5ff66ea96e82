// Outside paths through the real sink: a list of archive entries (folders, and
// files whose paths imply their folders) written by a HeldWriter into a
// temporary folder, with a budget of created entries. Whatever the paths, the
// writer never holds more than the entry limit, refuses a path over its bounds with the cut text and nothing
// made, makes nothing outside its root, and records exactly what is on disk,
// each entry with its identity; the recorded removal then leaves nothing.
// Each entry is [kind][repeat][body]: the path is the body repeated repeat+1
// times, joined by "/", so short inputs reach the path bounds.
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fsops/held_dir.h"
#include "fsops/held_writer.h"
#include "fsops/path_parts.h"
#include "fsops/recorded_removal.h"
#include "fsops/skill_limits.h"
#include "fsops/tree_manifest.h"
#include "fuzz_support.h"

using namespace quenmarrow;

namespace {

// At most this many entries handed, and no more once this many were made, so
// one run stays short (the entry limit itself is pinned by the writer's tests).
constexpr std::size_t kEntriesPerInput = 64;
constexpr std::size_t kCreatedBudget = 512;

// The entry's own bytes as its content, handed out in pieces of at most 7 bytes.
class TextReader final : public fsops::ByteReader {
public:
    explicit TextReader(std::string_view text) : text_(text) {}
    Result<std::size_t> read(char* buffer, std::size_t size) override {
        const std::size_t n = std::min({size, text_.size(), std::size_t{7}});
        std::copy_n(text_.data(), n, buffer);
        text_.remove_prefix(n);
        return n;
    }

private:
    std::string_view text_;
};

// The temporary folder goes when the run ends, so repeated runs leave nothing behind.
std::string& scratch_root() {
    static std::string root;
    return root;
}

const fsops::HeldDir& scratch() {
    static const fsops::HeldDir held = [] {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/qm-sink-fuzz-XXXXXX";
        fuzz::require(::mkdtemp(pattern.data()) != nullptr, "no temporary folder");
        scratch_root() = pattern;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(scratch_root(), ignored);
        });
        auto opened = fsops::HeldDir::create(std::string(pattern) + "/held");
        fuzz::require(opened.has_value(), "the held folder could not be made");
        return std::move(*opened);
    }();
    return held;
}

bool over_bounds(std::string_view path) {
    return path.size() > fsops::kMaxSinkPathBytes ||
           fsops::split_components(path).size() > fsops::kMaxSinkPathComponents;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& held = scratch();
    auto made = fsops::HeldWriter::create_folder(held, "run");
    fuzz::require(made.has_value(), "the writer's root could not be made");
    fsops::HeldWriter& writer = *made;

    std::string_view input = fuzz::text_of(data, size);
    for (std::size_t handed = 0; !input.empty() && handed < kEntriesPerInput &&
                                 writer.entry_count() < kCreatedBudget;
         ++handed) {
        const std::size_t end = std::min(input.find('\n'), input.size());
        std::string_view entry = input.substr(0, end);
        input.remove_prefix(std::min(end + 1, input.size()));
        if (entry.size() < 2) continue;
        const bool as_file = entry[0] & 1;
        const std::size_t repeat = static_cast<unsigned char>(entry[1]);
        std::string path(entry.substr(2));
        for (std::size_t i = 0; i < repeat; ++i) path += "/" + std::string(entry.substr(2));

        const std::size_t before = writer.entry_count();
        TextReader reader(entry);
        Result<void> result = {};
        if (as_file) {
            if (auto written = writer.create_file(path, reader, false); !written) result = fail(written.error());
        } else {
            result = writer.create_dir(path);
        }
        fuzz::require(writer.entry_count() <= fsops::kMaxSkillEntries, "the writer went past the entry limit");
        if (over_bounds(path)) {
            fuzz::require(!result, "a path over the bounds was taken");
            fuzz::require(result.error().message() == "Unsafe path: " + fsops::display(path.substr(0, 200)),
                          "a path over the bounds was refused with another text");
            fuzz::require(writer.entry_count() == before, "a path over the bounds made something");
        }
        if (!result) fuzz::require(!result.error().message().empty(), "a failure without a text");
    }

    // What is on disk below the root is exactly what was recorded.
    const auto recorded = writer.created();
    auto on_disk = fsops::tree_manifest(writer.root_path());
    fuzz::require(on_disk.has_value(), "the written tree could not be walked");
    fuzz::require(on_disk->size() == recorded.size(), "the tree holds other entries than the recorded ones");
    std::vector<fsops::RecordedEntry> entries;
    for (std::size_t i = 1; i < recorded.size(); ++i) {
        fuzz::require(recorded[i].relative_path.starts_with("run/"), "an entry outside the root was recorded");
        std::string below = recorded[i].relative_path.substr(4);
        const auto found = on_disk->find(below);
        fuzz::require(found != on_disk->end(), "a recorded entry is not where it was recorded");
        fuzz::require(found->second.identity == recorded[i].identity && found->second.is_dir == recorded[i].is_dir,
                      "a recorded entry has another identity or kind on disk");
        entries.push_back({std::move(below), {recorded[i].identity}, recorded[i].is_dir});
    }
    fuzz::require(fsops::remove_recorded_tree(writer.root_path(), recorded[0].identity, entries).has_value(),
                  "the recorded tree could not be removed");
    fuzz::require(std::filesystem::is_empty(held.path()), "the removal left something behind");
    return 0;
}
