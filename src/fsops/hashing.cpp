// hash_directory. The walk lists one folder at a time by path (one descriptor
// open while walking), yields entries in listing order depth first, and checks
// every limit before any file is opened; files are then opened one by one
// through the no-follow opener, below the root opened once, and read once
// through one 64 KiB buffer, never more than their listed size and one byte: a
// file that grew or shrank since it was listed fails rather than being hashed
// as something else.
#include "fsops/hashing.h"
#include "fsops/written_manifest.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "common/sha256.h"
#include "fsops/manifest_order.h"
#include "fsops/open_dir.h"
#include "fsops/os_result.h"
#include "fsops/path_parts.h"
#include "fsops/regular_files.h"
#include "fsops/relative_path.h"
#include "fsops/skill_limits.h"

namespace quenmarrow::fsops {
namespace {

constexpr std::size_t kReadChunk = 65536;

std::unexpected<CoreError> walk_error(const std::string& path, int error_number) {
    return fail(
        CoreError::from_os(error_number, fmt::format("IO error for operation on {}: ", display(path))));
}

enum class Kind { folder, file, link, other };

// Links are recognised only when the mode comes from a stat that does not follow them, as both
// callers here do.
Kind kind_of_mode(mode_t mode) {
    if (S_ISDIR(mode)) return Kind::folder;
    if (S_ISREG(mode)) return Kind::file;
    if (S_ISLNK(mode)) return Kind::link;
    return Kind::other;
}

// A file that grew while it was read: the limit it now crosses, or else the
// changed-folder text. `total` already holds its listed size.
CoreError grown_file(int fd, const std::string& relative, std::uint64_t listed, std::uint64_t total) {
    const auto st = sys::fstat(fd);
    if (st) {
        const auto now = static_cast<std::uint64_t>(st->st_size);
        if (now > kMaxSkillFileBytes) return CoreError(fmt::format("{} exceeds the per-file size limit", display(relative)));
        // Swaps the listed size for the present one: with a total of 100, a listed size of 40 and
        // 70 bytes now, the sum tested is 130. Since the total includes the listed size, the
        // subtraction cannot wrap.
        if (total - listed + now > kMaxSkillTotalBytes) return CoreError("Skill exceeds the total size limit");
    }
    return identity_changed();
}

// Good for one run: the entry count and the file list build up across the recursion, and run moves
// the list out at the end.
class SkillWalk {
public:
    explicit SkillWalk(std::string root) : root_(std::move(root)) {}

    Result<std::vector<std::string>> run() {
        auto st = sys::fstatat(AT_FDCWD, root_, AT_SYMLINK_NOFOLLOW);
        if (!st) return walk_error(root_, st.error());
        const Kind kind = kind_of_mode(st->st_mode);
        // The root passes through the same check as its contents, so it counts as one entry, and a
        // root that is itself a link is refused.
        QM_TRY(accept("", kind));
        if (kind == Kind::folder) QM_TRY(walk_folder(""));
        // Folder listings come in no fixed order, and the tree digest depends on order, so equal
        // folders hash alike only after this sort.
        std::sort(files_.begin(), files_.end(), ManifestOrder{});
        if (files_.size() > kMaxSkillFiles) return fail(fmt::format("Skill exceeds the {} file limit", kMaxSkillFiles));
        return std::move(files_);
    }

private:
    Result<void> accept(const std::string& relative, Kind kind) {
        // Tested before counting, so exactly the limit is allowed: if it were 3, the root and two
        // children would pass and a third child would fail.
        if (accepted_ >= kMaxSkillEntries) return fail("Skill contains too many filesystem entries");
        ++accepted_;
        QM_TRY(validate_relative_path(relative));
        // The converted path is dropped here. The call makes an unconvertible name fail during the
        // walk, before hash_directory opens any file.
        QM_TRY(manifest_path(relative));
        switch (kind) {
            case Kind::folder: return {};
            case Kind::file: files_.push_back(relative); return {};
            case Kind::link: return fail(fmt::format("Skill contains an unsafe symlink: {}", display(relative)));
            case Kind::other: return fail(fmt::format("Refusing non-regular file: {}", display(relative)));
        }
        return {};
    }

    Result<void> walk_folder(const std::string& relative) {
        const std::string path = join_path(root_, relative);
        std::vector<sys::DirEntry> entries;
        {
            auto fd = sys::openat(AT_FDCWD, path, kDirNoFollowFlags);
            if (!fd) return walk_error(path, fd.error());
            // One entry past what the limit still allows is enough to fail on it.
            auto listed = sys::read_dir_entries(fd->get(), static_cast<std::size_t>(kMaxSkillEntries - accepted_ + 1));
            if (!listed) return walk_error(path, listed.error());
            // The descriptor closes at the end of this block, before the recursion below, so deep
            // trees do not use up descriptors.
            entries = std::move(*listed);
        }
        for (const auto& entry : entries) {
            const std::string child = join_path(relative, entry.name);
            Kind kind;
            switch (entry.type) {
                case DT_DIR: kind = Kind::folder; break;
                case DT_REG: kind = Kind::file; break;
                case DT_LNK: kind = Kind::link; break;
                // Some filesystems do not report a type in the listing. The stat does not follow
                // links, so a link is still seen as one.
                case DT_UNKNOWN: {
                    auto st = sys::fstatat(AT_FDCWD, join_path(root_, child), AT_SYMLINK_NOFOLLOW);
                    if (!st) return walk_error(join_path(root_, child), st.error());
                    kind = kind_of_mode(st->st_mode);
                    break;
                }
                default: kind = Kind::other;
            }
            // A folder is counted and its name checked before it is entered, so the entry limit
            // also bounds how deep the recursion can go.
            QM_TRY(accept(child, kind));
            if (kind == Kind::folder) QM_TRY(walk_folder(child));
        }
        return {};
    }

    std::string root_;
    // Counts the root, folders and files over the whole walk, not per folder.
    std::uint64_t accepted_ = 0;
    std::vector<std::string> files_;
};

// The tree digest over files already in manifest order, their paths manifest paths.
std::string tree_digest(const std::vector<ManifestFile>& files) {
    // The zero byte after each path and digest marks where it ends, so "ab" then "c" feeds
    // different bytes than "a" then "bc".
    common::Sha256 tree;
    for (const auto& file : files) {
        tree.update(file.path);
        // The explicit length is needed: built from the literal alone, the view would stop at the
        // zero byte and be empty.
        tree.update(std::string_view("\0", 1));
        tree.update(file.sha256);
        tree.update(std::string_view("\0", 1));
    }
    return tree.finish_hex();
}

}  // namespace

Result<ContentManifest> hash_directory(const std::filesystem::path& root) {
    const auto files = QM_TRY(SkillWalk(root.native()).run());
    ContentManifest manifest;
    manifest.files.reserve(files.size());
    // One hasher serves every file in turn, so the loop relies on finish_hex leaving it ready for
    // new content.
    common::Sha256 content;
    auto buffer = std::make_unique<char[]>(kReadChunk);
    RegularFilesUnder opener(root);
    for (const auto& relative : files) {
        auto fd = QM_TRY(opener.open_file(relative));
        const auto st = QM_TRY(os_result(sys::fstat(fd.get())));
        // The size comes from the opened descriptor, so it belongs to the very file that is read
        // below.
        const auto size = static_cast<std::uint64_t>(st.st_size);
        if (size > kMaxSkillFileBytes) return fail(fmt::format("{} exceeds the per-file size limit", display(relative)));
        manifest.total_bytes += size;
        if (manifest.total_bytes > kMaxSkillTotalBytes) return fail("Skill exceeds the total size limit");
        // One byte past the listed size is enough to see that the file grew.
        std::uint64_t read_bytes = 0;
        for (;;) {
            // For 100,000 bytes the reads ask for 65,536, then 34,465, and after 34,464 arrive,
            // for 1 more, which returns 0 at the end. read_bytes never exceeds size here, so at
            // least one byte is asked for and a zero result does mean end of file.
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kReadChunk, size + 1 - read_bytes));
            auto n = sys::read(fd.get(), buffer.get(), want);
            if (!n) {
                // An interrupted read delivered nothing, so it is simply repeated.
                if (n.error() == EINTR) continue;
                return fail(CoreError::from_os(n.error()));
            }
            if (*n == 0) break;
            read_bytes += *n;
            // Checked before the update, so surplus bytes never enter the digest. total_bytes
            // already includes this file, as grown_file expects.
            if (read_bytes > size) return fail(grown_file(fd.get(), relative, size, manifest.total_bytes));
            content.update(std::string_view(buffer.get(), *n));
        }
        if (read_bytes < size) return fail(identity_changed());
        std::string digest = content.finish_hex();
        manifest.files.push_back({QM_TRY(manifest_path(relative)), size, std::move(digest)});
    }
    manifest.file_count = manifest.files.size();
    manifest.content_hash = tree_digest(manifest.files);
    return manifest;
}

// Works from the given sizes and digests without touching the disk, and applies the file count and
// size limits that hash_directory applies.
Result<ContentManifest> manifest_of(std::vector<ManifestFile> files) {
    if (files.size() > kMaxSkillFiles) return fail(fmt::format("Skill exceeds the {} file limit", kMaxSkillFiles));
    // Sorted on the paths as given, before manifest_path rewrites them below. The walk sorts at
    // the same stage, so both routes feed tree_digest in the same order.
    std::sort(files.begin(), files.end(),
              [](const ManifestFile& a, const ManifestFile& b) { return ManifestOrder{}(a.path, b.path); });
    ContentManifest manifest;
    for (auto& file : files) {
        QM_TRY(validate_relative_path(file.path));
        if (file.size > kMaxSkillFileBytes) return fail(fmt::format("{} exceeds the per-file size limit", display(file.path)));
        manifest.total_bytes += file.size;
        if (manifest.total_bytes > kMaxSkillTotalBytes) return fail("Skill exceeds the total size limit");
        file.path = QM_TRY(manifest_path(file.path));
    }
    manifest.file_count = files.size();
    manifest.content_hash = tree_digest(files);
    manifest.files = std::move(files);
    return manifest;
}

Result<std::string> content_hash_of(std::vector<ManifestFile> files) {
    return QM_TRY(manifest_of(std::move(files))).content_hash;
}

Result<ContentManifest> validate_skill_source(const std::filesystem::path& path) {
    // This stat follows links, so a link to a folder passes here, but the walk in hash_directory
    // then refuses it as a root.
    auto st = sys::fstatat(AT_FDCWD, path.native(), 0);
    if (!path.is_absolute() || !st || !S_ISDIR(st->st_mode)) return fail("Skill source must be an absolute directory");
    auto skill = sys::fstatat(AT_FDCWD, join_path(path.native(), "SKILL.md"), 0);
    // A linked SKILL.md likewise passes this test and is refused later by the walk.
    if (!skill || !S_ISREG(skill->st_mode)) return fail("A skill must contain SKILL.md");
    return hash_directory(path);
}

}  // namespace quenmarrow::fsops
