// The tree copy and the HeldDir copies built on it. Source and destination are
// walked iteratively over two DirStacks, so depth costs neither call stack nor
// one descriptor per level. Files are opened through the walked folder's own
// descriptor; their bytes are copied by workers side by side while the walk goes
// on, each file's entry keeping its place in walk order, and closed once written;
// a second pass over what the copy created flushes them all before the copy
// succeeds.
#include "fsops/tree_copy.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>

#include "common/sha256.h"
#include "common/utf8.h"
#include "common/worker_threads.h"
#include "fsops/dir_stack.h"
#include "fsops/file_copy.h"
#include "fsops/flush_batch.h"
#include "fsops/hashing.h"
#include "fsops/held_dir.h"
#include "fsops/mkdir_verified.h"
#include "fsops/open_dir.h"
#include "fsops/os_result.h"
#include "fsops/path_parts.h"
#include "fsops/regular_files.h"
#include "fsops/worker_queue.h"

namespace quenmarrow::fsops {
namespace {

std::unexpected<CoreError> walk_error(std::string_view path, int error_number) {
    return fail(fmt::format("IO error for operation on {}: {}", display(path),
                            CoreError::from_os(error_number).message()));
}

Result<std::vector<std::string>> list_for_walk(int fd, std::string_view path) {
    auto names = child_names(fd);
    if (!names) return fail(fmt::format("IO error for operation on {}: {}", display(path), names.error().message()));
    return names;
}

struct Frame {
    std::vector<std::string> names;
    std::size_t next = 0;
    std::string relative;
};

// The source root's path must still name the folder the walk copied from;
// otherwise the copy is of a tree that is no longer the source.
Result<void> still_the_source(const std::string& root, const std::string& parent, const std::string& name,
                              const PathIdentity& walked) {
    auto parent_fd = open_dir_with(parent);
    if (!parent_fd) {
        const int error = parent_fd.error();
        if (error == ENOENT || error == ENOTDIR || error == ELOOP) return fail(identity_changed());
        return walk_error(root, error);
    }
    const auto st = sys::fstatat(parent_fd->get(), name, AT_SYMLINK_NOFOLLOW);
    if (!st) {
        if (st.error() == ENOENT || st.error() == ENOTDIR) return fail(identity_changed());
        return walk_error(root, st.error());
    }
    if (identity_of(*st) != walked) return fail(identity_changed());
    return {};
}

// One file of the walk, copied on a worker. The target folder comes as a
// descriptor of its own, since the walk may leave that folder before the copy ends.
struct FileCopy {
    UniqueFd source;
    UniqueFd folder;
    std::string name;
    std::string source_path;
    bool hash = false;
    std::atomic<bool>* failed = nullptr;
};

struct CopiedFile {
    std::optional<CoreError> error;
    bool copied = false;  // false and no error: skipped after another file failed
    PathIdentity identity{};
    mode_t mode = 0;
    std::uint64_t size = 0;
    std::string digest;
};

CopiedFile copy_one(FileCopy& item) noexcept {
    CopiedFile out;
    try {
        if (item.failed->load(std::memory_order_acquire)) return out;
        std::optional<common::Sha256> digest;
        if (item.hash) digest.emplace();
        auto written = write_copy_at(std::move(item.source), item.folder.get(), item.name, item.source_path,
                                     digest ? &*digest : nullptr);
        if (!written) {
            out.error = std::move(written).error();
        } else {
            out.copied = true;
            out.identity = written->identity;
            out.mode = written->mode;
            out.size = written->size;
            if (digest) out.digest = digest->finish_hex();
        }
    } catch (const std::exception& error) {
        out.error = CoreError(error.what());
    } catch (...) {
        out.error = CoreError("Copy failed");
    }
    if (out.error) item.failed->store(true, std::memory_order_release);
    return out;
}

// Far below the descriptor limit: each waiting file holds two.
inline constexpr std::size_t kCopyThreads = 8;
inline constexpr std::size_t kCopyQueueFiles = 32;
using CopyQueue = WorkerQueue<FileCopy, CopiedFile, kCopyThreads, kCopyQueueFiles>;

// Where a queued file's outcome goes once it is known.
struct QueuedFile {
    std::size_t created;                // its placeholder in `created`
    std::optional<std::size_t> hashed;  // and in the manifest
};

// The second pass of a copy: every file it created (and, for a side copy, every
// folder), reached again through the folders it created (checked by identity)
// and flushed from the queue, all after the last byte was written, so the
// flushes share the disk's work.
Result<void> flush_created(int destination, const std::string& display_root, const std::vector<CreatedEntry>& created,
                           std::size_t first, const std::vector<mode_t>& modes, const std::optional<SideCopy>& side) {
    DirStack stack(destination, display_root);
    std::vector<std::string> levels{""};
    FlushQueue queue;
    // A side copy's folders, and the folder that holds its name, are flushed beside
    // its files: every entry exists by now.
    if (side) {
        queue.add(QM_TRY(os_result(sys::dup_cloexec(destination))));
        if (auto parent = QM_TRY(parent_to_flush(display_root))) queue.add(std::move(*parent));
    }
    for (std::size_t i = first; i < created.size(); ++i) {
        const CreatedEntry& entry = created[i];
        const std::string parent = parent_of(entry.relative_path).value_or("");
        while (levels.back() != parent) {
            if (levels.size() == 1) return fail("Copy lost its place in the destination");
            levels.pop_back();
            stack.pop();
        }
        const auto name = final_name_of(entry.relative_path);
        if (!name) return fail("Unnamed entry in copy");
        const int dir = QM_TRY(stack.top());
        const std::string shown = join_path(display_root, entry.relative_path);
        auto fd = entry.is_dir ? open_subdir_nofollow(dir, *name)
                               : sys::openat(dir, *name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (!fd) return fail(identity_changed_at(shown));
        const auto st = QM_TRY(os_result(sys::fstat(fd->get())));
        if (identity_of(st) != entry.identity || S_ISDIR(st.st_mode) != entry.is_dir) return fail(identity_changed_at(shown));
        if (entry.is_dir) {
            if (side) queue.add(QM_TRY(os_result(sys::dup_cloexec(fd->get()))));
            QM_TRY(stack.push(*name, std::move(*fd), entry.identity));
            levels.push_back(entry.relative_path);
        } else if (side) {
            queue.add_side(std::move(*fd), modes[i - first]);
        } else {
            queue.add(std::move(*fd), modes[i - first]);
        }
    }
    return queue.finish();
}

}  // namespace

Result<void> copy_tree_at(const std::filesystem::path& source_root, const std::filesystem::path& destination_display,
                          UniqueFd destination, std::vector<CreatedEntry>& created, std::optional<SideCopy> side,
                          std::vector<ManifestFile>* hashed) {
    if (side && side->files) hashed = side->files;
    const std::string& root = source_root.native();
    const auto parent = parent_of(root);
    const auto root_name = final_name_of(root);
    if (!parent || !root_name) return walk_error(root, EINVAL);
    UniqueFd source;
    {
        auto parent_fd = open_dir_with(*parent);
        if (!parent_fd) return walk_error(root, parent_fd.error());
        auto opened = open_subdir_nofollow(parent_fd->get(), *root_name);
        if (!opened) return walk_error(root, opened.error());
        source = std::move(*opened);
    }
    const auto source_st = sys::fstat(source.get());
    if (!source_st) return walk_error(root, source_st.error());
    DirStack from(source.get(), root);
    DirStack to(destination.get(), destination_display.native());
    const std::size_t first = created.size();
    std::vector<mode_t> modes;  // per entry this copy creates; folders keep theirs
    std::vector<QueuedFile> queued;
    std::atomic<bool> failed{false};
    auto walked = [&](CopyQueue& copies) -> Result<void> {
        std::vector<Frame> frames;
        frames.push_back(Frame{QM_TRY(list_for_walk(source.get(), root)), 0, ""});
        while (!frames.empty() && !failed.load(std::memory_order_acquire)) {
            Frame& frame = frames.back();
            if (frame.next == frame.names.size()) {
                frames.pop_back();
                from.pop();
                to.pop();
                continue;
            }
            const std::string name = frame.names[frame.next++];
            const std::string relative = join_path(frame.relative, name);
            if (!common::is_valid_utf8(name)) return fail(fmt::format("Unsafe path: {}", display(relative)));
            const std::string source_path = join_path(root, relative);
            const int source_dir = QM_TRY(from.top());
            const auto st = sys::fstatat(source_dir, name, AT_SYMLINK_NOFOLLOW);
            if (!st) return walk_error(source_path, st.error());
            if (S_ISLNK(st->st_mode)) return fail(fmt::format("Refusing to copy symlink: {}", display(relative)));
            const int target_dir = QM_TRY(to.top());
            const std::string target_path = join_path(destination_display.native(), relative);
            if (S_ISDIR(st->st_mode)) {
                auto made = QM_TRY(mkdir_verified(target_dir, name, target_path));
                created.push_back(CreatedEntry{relative, made.identity, true});
                modes.push_back(0);
                auto child = open_subdir_nofollow(source_dir, name);
                if (!child) return walk_error(source_path, child.error());
                const auto child_st = sys::fstat(child->get());
                if (!child_st) return walk_error(source_path, child_st.error());
                auto names = QM_TRY(list_for_walk(child->get(), source_path));
                QM_TRY(from.push(name, std::move(*child), identity_of(*child_st)));
                QM_TRY(to.push(name, std::move(made.fd), made.identity));
                frames.push_back(Frame{std::move(names), 0, relative});
            } else if (S_ISREG(st->st_mode)) {
                // From the walked folder itself, so every file comes from the one tree being walked.
                auto file = QM_TRY(open_regular_in(source_dir, name, display(source_path)));
                auto folder = QM_TRY(os_result(sys::dup_cloexec(target_dir)));
                queued.push_back(QueuedFile{created.size(), hashed ? std::optional(hashed->size()) : std::nullopt});
                created.push_back(CreatedEntry{relative, {}, false});
                modes.push_back(0);
                // A hashed copy's manifest entry comes from the bytes as they are written.
                if (hashed) hashed->push_back({relative, 0, ""});
                copies.push(FileCopy{std::move(file), std::move(folder), name, source_path, hashed != nullptr,
                                     &failed});
            }
            // Pipes, sockets and devices are not copied.
        }
        return {};
    };
    // Every file a worker made is recorded, also when the copy fails; the first
    // failure in walk order is the copy's.
    std::optional<CoreError> failure;
    {
        CopyQueue copies(&copy_one);
        auto walk = walked(copies);
        auto outcomes = copies.drain();
        for (std::size_t i = 0; i < queued.size(); ++i) {
            auto& outcome = outcomes[i];
            const auto& place = queued[i];
            if (outcome.error && !failure) failure = std::move(outcome.error);
            if (!outcome.copied) continue;
            created[place.created].identity = outcome.identity;
            modes[place.created - first] = outcome.mode;
            if (place.hashed) (*hashed)[*place.hashed] = {created[place.created].relative_path, outcome.size,
                                                          std::move(outcome.digest)};
        }
        if (!walk && !failure) failure = std::move(walk).error();
        if (failure) {
            // A file not made keeps its placeholder's empty identity, which no made entry has,
            // and leaves no entry behind; the manifest is not used after a failure.
            const auto unmade = std::remove_if(created.begin() + static_cast<std::ptrdiff_t>(first), created.end(),
                                               [](const CreatedEntry& entry) { return entry.identity == PathIdentity{}; });
            created.erase(unmade, created.end());
            return fail(std::move(*failure));
        }
    }
    // What the callback could not finish stays unanswered for its caller to see.
    auto after_reading = [&side]() noexcept {
        try {
            side->after_reading();
        } catch (...) {
        }
    };
    common::WorkerGroup beside;
    if (side && side->after_reading && !beside.start(after_reading)) after_reading();
    QM_TRY(flush_created(destination.get(), destination_display.native(), created, first, modes, side));
    return still_the_source(root, *parent, *root_name, identity_of(*source_st));
}

Result<void> HeldDir::copy_tree_from(const std::filesystem::path& source) const {
    auto copy = QM_TRY(os_result(sys::dup_cloexec(fd_.get())));
    std::vector<CreatedEntry> created;
    return copy_tree_at(source, path_, std::move(copy), created);
}

Result<void> HeldDir::copy_tree_as_side(const std::filesystem::path& source,
                                        std::function<void()> after_reading) const {
    auto copy = QM_TRY(os_result(sys::dup_cloexec(fd_.get())));
    std::vector<CreatedEntry> created;
    return copy_tree_at(source, path_, std::move(copy), created, SideCopy{nullptr, std::move(after_reading)});
}

Result<std::optional<std::string>> HeldDir::copy_tree_as_side_hashed(const std::filesystem::path& source) const {
    auto copy = QM_TRY(os_result(sys::dup_cloexec(fd_.get())));
    std::vector<CreatedEntry> created;
    std::vector<ManifestFile> files;
    QM_TRY(copy_tree_at(source, path_, std::move(copy), created, SideCopy{&files}));
    auto hash = content_hash_of(std::move(files));
    if (!hash) return std::nullopt;
    return std::move(*hash);
}

Result<std::string> HeldDir::copy_tree_as_recorded(std::string_view name, const std::filesystem::path& source) const {
    const std::string target = join_path(path_.native(), name);
    auto made = QM_TRY(mkdir_verified(fd_.get(), name, target));
    std::vector<CreatedEntry> created;
    QM_TRY(copy_tree_at(source, target, std::move(made.fd), created));
    return path_identity_token_of(made.identity);
}

Result<void> HeldDir::copy_tree_as(std::string_view name, const std::filesystem::path& source) const {
    QM_TRY(copy_tree_as_recorded(name, source));
    return {};
}

Result<void> HeldDir::copy_tree_as_recording(std::string_view name, const std::filesystem::path& source,
                                             std::vector<CreatedEntry>& created) const {
    const std::string target = join_path(path_.native(), name);
    auto made = QM_TRY(mkdir_verified(fd_.get(), name, target));
    created.push_back(CreatedEntry{"", made.identity, true});
    return copy_tree_at(source, target, std::move(made.fd), created);
}

Result<void> copy_tree_as_hashed(const HeldDir& held, std::string_view name, const std::filesystem::path& source,
                                 std::vector<CreatedEntry>& created, std::vector<ManifestFile>& files) {
    const std::string target = join_path(held.path().native(), name);
    auto made = QM_TRY(mkdir_verified(held.fd(), name, target));
    created.push_back(CreatedEntry{"", made.identity, true});
    return copy_tree_at(source, target, std::move(made.fd), created, std::nullopt, &files);
}

}  // namespace quenmarrow::fsops
