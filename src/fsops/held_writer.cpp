// HeldWriter. Paths are checked whole before anything is created, so an unsafe
// path leaves no folder behind; folders already in the map are the writer's own
// and are not checked again, except when an evicted one is reopened.
#include "fsops/held_writer.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <memory>

#include "common/utf8.h"
#include "fsops/dir_stack.h"
#include "fsops/mkdir_verified.h"
#include "fsops/open_dir.h"
#include "fsops/os_result.h"
#include "fsops/path_parts.h"
#include "fsops/skill_limits.h"
#include "fsops/tree_copy.h"

namespace quenmarrow::fsops {
namespace {

constexpr std::string_view kLostPlace = "A folder lost its place while it was written";
constexpr std::size_t kWriteChunk = 64 * 1024;

// The plain names of `relative`, or the writer's refusal.
Result<std::vector<std::string>> plain_names(std::string_view relative) {
    std::vector<std::string> names;
    for (const auto& part : split_components(relative)) {
        if (part.kind != ComponentKind::normal) return fail("Refusing an unsafe path");
        if (!common::is_valid_utf8(part.text)) return fail(fmt::format("Unsafe path: {}", display(relative)));
        names.emplace_back(part.text);
    }
    return names;
}

}  // namespace

Result<HeldWriter> HeldWriter::create_folder(const HeldDir& held, std::string_view name) {
    const std::string root_path = join_path(held.path().native(), name);
    auto made = QM_TRY(mkdir_verified(held.fd(), name, root_path));
    HeldWriter writer(std::string(name), root_path);
    writer.created_.push_back(CreatedEntry{std::string(name), made.identity, true});
    writer.folders_.emplace("", Folder{made.identity, std::move(made.fd), 0});
    writer.open_count_ = 1;
    return writer;
}

std::string HeldWriter::recorded_path(std::string_view relative) const { return join_path(root_name_, relative); }

void HeldWriter::keep_bound(const std::string& in_use) {
    while (open_count_ > kMaxOpenFolders) {
        Folder* oldest = nullptr;
        for (auto& [path, folder] : folders_) {
            if (path.empty() || path == in_use || !folder.fd) continue;
            if (!oldest || folder.last_use < oldest->last_use) oldest = &folder;
        }
        if (!oldest) return;
        oldest->fd.reset();
        --open_count_;
    }
}

Result<int> HeldWriter::open_folder(const std::string& relative) {
    const auto found = folders_.find(relative);
    if (found == folders_.end()) return fail(std::string(kLostPlace));
    found->second.last_use = ++clock_;
    if (found->second.fd) return found->second.fd.get();
    // Walk down from the nearest open ancestor, proving each folder is still ours.
    const auto names = QM_TRY(plain_names(relative));
    std::size_t start = names.size();
    std::string at = relative;
    int base = -1;
    while (start > 0) {
        at = parent_of(at).value_or("");
        --start;
        const auto ancestor = folders_.find(at);
        if (ancestor == folders_.end()) return fail(std::string(kLostPlace));
        if (ancestor->second.fd) {
            base = ancestor->second.fd.get();
            break;
        }
    }
    UniqueFd current;
    for (std::size_t i = start; i < names.size(); ++i) {
        at = join_path(at, names[i]);
        const auto expected = folders_.find(at);
        if (expected == folders_.end()) return fail(std::string(kLostPlace));
        auto next = open_subdir_nofollow(current ? current.get() : base, names[i]);
        if (!next) return fail(identity_changed_at(join_path(root_path_.native(), at)));
        const auto st = QM_TRY(os_result(sys::fstat(next->get())));
        if (identity_of(st) != expected->second.identity) return fail(identity_changed_at(join_path(root_path_.native(), at)));
        current = std::move(*next);
    }
    found->second.fd = std::move(current);
    ++open_count_;
    keep_bound(relative);
    return found->second.fd.get();
}

Result<int> HeldWriter::dir(std::string_view relative) {
    const auto names = QM_TRY(plain_names(relative));
    std::string so_far;
    for (const auto& name : names) {
        const std::string next = join_path(so_far, name);
        if (folders_.contains(next)) {
            so_far = next;
            continue;
        }
        if (!folders_.contains(so_far)) return fail(std::string(kLostPlace));
        const int parent = QM_TRY(open_folder(so_far));
        auto made = QM_TRY(mkdir_verified(parent, name, join_path(root_path_.native(), next)));
        created_.push_back(CreatedEntry{recorded_path(next), made.identity, true});
        folders_[next] = Folder{made.identity, std::move(made.fd), ++clock_};
        ++open_count_;
        keep_bound(next);
        so_far = next;
    }
    return open_folder(so_far);
}

Result<void> HeldWriter::create_dir(std::string_view relative) {
    QM_TRY(dir(relative));
    return {};
}

Result<std::uint64_t> HeldWriter::create_file(std::string_view relative, ByteReader& reader, bool executable) {
    const auto name = final_name_of(relative);
    if (!name) return fail("Refusing an unnamed file");
    std::string normalized;
    for (const auto& part : QM_TRY(plain_names(relative))) normalized = join_path(normalized, part);
    const int folder = QM_TRY(dir(parent_of(relative).value_or("")));
    auto file = QM_TRY(
        os_result(sys::openat(folder, *name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)));
    const auto st = QM_TRY(os_result(sys::fstat(file.get())));
    created_.push_back(CreatedEntry{recorded_path(normalized), identity_of(st), false});
    QM_TRY(os_result(sys::fchmod(file.get(), executable ? 0755 : 0644)));
    auto buffer = std::make_unique<char[]>(kWriteChunk);
    std::uint64_t written = 0;
    for (;;) {
        const std::size_t n = QM_TRY(reader.read(buffer.get(), kWriteChunk));
        if (n == 0) return written;
        // Refused before the bytes reach the disk, so an archive bomb cannot fill it.
        if (written + n > kMaxSkillFileBytes)
            return fail(fmt::format("{} exceeds the per-file size limit", display(relative)));
        if (tree_bytes_ + n > kMaxSkillTotalBytes) return fail("Skill exceeds the total size limit");
        QM_TRY(os_result(sys::write_all(file.get(), std::string_view(buffer.get(), n))));
        written += n;
        tree_bytes_ += n;
    }
}

Result<void> HeldWriter::copy_tree_from(const std::filesystem::path& source) {
    const auto root = folders_.find("");
    if (root == folders_.end() || !root->second.fd) return fail(std::string(kLostPlace));
    auto copy = QM_TRY(os_result(sys::dup_cloexec(root->second.fd.get())));
    std::vector<CreatedEntry> copied;
    auto result = copy_tree_at(source, root_path_, std::move(copy), copied);
    for (auto& entry : copied)
        created_.push_back(CreatedEntry{recorded_path(entry.relative_path), entry.identity, entry.is_dir});
    return result;
}

}  // namespace quenmarrow::fsops
