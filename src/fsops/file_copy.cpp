// File copies by read/write through one buffer; the mode is set after the
// flush, so a crash never leaves a file with the source's permissions but not
// its content on disk.
#include "fsops/file_copy.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <cerrno>
#include <memory>

#include "common/sha256.h"
#include "fsops/durable.h"
#include "fsops/flush_batch.h"
#include "fsops/held_dir.h"
#include "fsops/open_dir.h"
#include "fsops/os_result.h"
#include "fsops/path_parts.h"
#include "fsops/regular_files.h"

namespace quenmarrow::fsops {
namespace {

// Copies one regular file into a folder given by descriptor. write_copy_at fills the new file and
// returns it open, with the final mode still pending; copy_open_file_at adds the flush and then
// that mode. restore_file_into and the HeldDir methods differ in how they open the source and the
// folder, and all of them end in copy_open_file_at. This constant is the most that one read takes.
constexpr std::size_t kCopyChunk = 128 * 1024;

Result<std::uint64_t> copy_bytes(int from, int to, common::Sha256* digest) {
    // One buffer per thread: a fresh one per file would cost an mmap and its page faults each time.
    thread_local const std::unique_ptr<char[]> buffer = std::make_unique<char[]>(kCopyChunk);
    std::uint64_t copied = 0;
    // Runs until a read returns 0. With full reads, a 300 KiB file takes chunks of 128, 128 and 44
    // KiB, then the empty read that returns the total.
    for (;;) {
        auto n = sys::read(from, buffer.get(), kCopyChunk);
        if (!n) {
            if (n.error() == EINTR) continue;
            return fail(CoreError::from_os(n.error()));
        }
        if (*n == 0) return copied;
        const std::string_view bytes(buffer.get(), *n);
        QM_TRY(os_result(sys::write_all(to, bytes)));
        if (digest) digest->update(bytes);
        copied += *n;
    }
}

// O_NOFOLLOW makes a link as the final name fail. O_NONBLOCK keeps the open from waiting on a
// FIFO, which write_copy_at then refuses as non-regular.
Result<UniqueFd> open_source_file(const std::filesystem::path& source) {
    return os_result(sys::openat(AT_FDCWD, source.native(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

}  // namespace

Result<WrittenCopy> write_copy_at(UniqueFd source, int dir_fd, std::string_view name,
                                  const std::filesystem::path& source_display, common::Sha256* digest) {
    // The type and mode come from the open descriptor, so they belong to the very file whose bytes
    // are read, whatever happens to its path.
    const auto st = QM_TRY(os_result(sys::fstat(source.get())));
    if (!S_ISREG(st.st_mode)) return fail(fmt::format("Refusing to copy a non-regular file: {}", display(source_display)));
    auto target =
        QM_TRY(os_result(sys::openat(dir_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)));
    const auto size = QM_TRY(copy_bytes(source.get(), target.get(), digest));
    start_write_back(target.get());
    const auto made = QM_TRY(os_result(sys::fstat(target.get())));
    // The mask drops the file type and the special bits: a source mode of 0104755 gives 0755.
    return WrittenCopy{std::move(target), identity_of(made), static_cast<mode_t>(st.st_mode & kCopiedModeBits), size};
}

Result<PathIdentity> copy_open_file_at(UniqueFd source, int dir_fd, std::string_view name,
                                       const std::filesystem::path& source_display) {
    auto written = QM_TRY(write_copy_at(std::move(source), dir_fd, name, source_display));
    QM_TRY(full_fsync(written.fd.get()));
    QM_TRY(os_result(sys::fchmod(written.fd.get(), written.mode)));
    return written.identity;
}

Result<PathIdentity> restore_file_into(const std::filesystem::path& saved, const std::filesystem::path& destination) {
    auto copied = [&]() -> Result<PathIdentity> {
        const auto parent = QM_TRY(open_parent_dir(destination));
        auto source = QM_TRY(open_regular_nonblocking(saved));
        return copy_open_file_at(std::move(source), parent.dir.get(), parent.name, saved);
    }();
    // The case is recognised by the word "exists" in the message, so the text of that error is
    // part of this function's behaviour.
    if (!copied && copied.error().message().find("exists") != std::string::npos)
        return fail("Recovery file destination already exists");
    return copied;
}

Result<std::string> HeldDir::copy_file_as(std::string_view name, const std::filesystem::path& source) const {
    return path_identity_token_of(QM_TRY(copy_file_as_recording(name, source)));
}

Result<PathIdentity> HeldDir::copy_file_as_recording(std::string_view name, const std::filesystem::path& source) const {
    auto fd = QM_TRY(open_source_file(source));
    return copy_open_file_at(std::move(fd), fd_.get(), name, source);
}

}  // namespace quenmarrow::fsops
