// Redirects are followed by hand, one request per hop, so every Location is
// judged before anything is asked of it. The body streams through the hasher
// into the file; the package is never held whole.
#include "platform/update/package_install.h"

#include <fcntl.h>
#include <sys/file.h>
#include <fmt/format.h>

#include <chrono>
#include <filesystem>

#include "common/uuid.h"
#include "error/core_error.h"
#include "platform/http/http_client.h"
#include "platform/sys/sys.h"
#include "platform/update/package_address.h"
#include "platform/update/release_binding.h"
#include "platform/update/stale_downloads.h"

namespace quenmarrow::platform::update {

namespace {

using Failure = std::unexpected<std::string>;

std::string os_text(int error_number) { return CoreError::from_os(error_number).message(); }

// The temporary file, removed when dropped unless it was renamed away.
class TemporaryPackage {
public:
    TemporaryPackage(int dir_fd, std::string name, sys::UniqueFd fd)
        : dir_fd_(dir_fd), name_(std::move(name)), fd_(std::move(fd)) {}
    // Runs on each early return of install_package once the file exists, so a partial or refused
    // download is deleted. After a rename the temporary name is gone and there is nothing to
    // unlink.
    ~TemporaryPackage() {
        fd_.reset();
        if (!renamed_) (void)sys::unlinkat(dir_fd_, name_, 0);
    }
    TemporaryPackage(const TemporaryPackage&) = delete;
    TemporaryPackage& operator=(const TemporaryPackage&) = delete;

    int fd() const { return fd_.get(); }
    const std::string& name() const { return name_; }
    void close() { fd_.reset(); }
    void renamed() { renamed_ = true; }

private:
    // Borrowed, not owned: the directory must stay open until this object is destroyed, so
    // install_package declares dir before file.
    int dir_fd_;
    std::string name_;
    sys::UniqueFd fd_;
    bool renamed_ = false;
};

std::string transfer_failure(http::HttpFailure kind, std::size_t cap) {
    switch (kind) {
        case http::HttpFailure::timeout:
            return "the package download timed out";
        case http::HttpFailure::over_cap:
        case http::HttpFailure::declared_over_cap:
            return fmt::format("the package is larger than {} bytes", cap);
        case http::HttpFailure::connect:
            return "the package server could not be reached";
        case http::HttpFailure::tls:
            return "the package server's TLS connection could not be verified";
        case http::HttpFailure::not_built:
            return "the package request could not be built";
        default:
            return "the package download broke off";
    }
}

// Streams the final answer's body into `file`; the 3xx answers' bodies are dropped.
std::expected<void, std::string> download(std::string url, TemporaryPackage& file, Blake2bHasher& hasher,
                                          const UpdateLimits& limits) {
    using Clock = std::chrono::steady_clock;
    // One deadline covers the whole chain of redirects: with a 60 second limit and 45 seconds
    // spent on earlier hops, the next request gets 15.
    const auto deadline = Clock::now() + limits.download_timeout;
    for (int hop = 0;; ++hop) {
        // The cast truncates, so less than a full millisecond left becomes 0 and counts as timed
        // out.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return Failure("the package download timed out");
        std::optional<std::string> write_error;
        http::HttpRequest request;
        request.url = url;
        request.timeout = left;
        request.connect_timeout = limits.connect_timeout;
        request.max_body_bytes = limits.package_cap;
        request.body_sink = [&](long status, std::string_view block) {
            if (status < 200 || status > 299) return true;
            if (auto written = sys::write_all(file.fd(), block); !written) {
                write_error = "could not write the package: " + os_text(written.error());
                return false;
            }
            // Hashed only after the block was written, so the digest covers the bytes that went
            // into the file and the file need not be read again.
            hasher.update(block);
            return true;
        };
        auto answer = http::send_request(request);
        // Looked at before the answer, so a full disk is reported as a write error and not as a
        // broken transfer.
        if (write_error) return Failure(*write_error);
        if (!answer) return Failure(transfer_failure(answer.error().kind, limits.package_cap));
        long status = answer->status;
        if (status >= 200 && status <= 299) return {};
        auto location = answer->header("location");
        if (status < 300 || status > 399 || !location)
            return Failure(fmt::format("the package download answered HTTP {}", status));
        // With max_redirects 3, hops 0, 1 and 2 may each redirect and a redirect from hop 3 fails,
        // so at most four requests are sent.
        if (hop >= limits.max_redirects) return Failure("the package download was redirected too many times");
        auto next = resolve_redirect(url, *location);
        if (!next) return Failure("the package address is not an HTTPS address");
        url = std::move(*next);
    }
}

}  // namespace

std::expected<void, std::string> install_package(const std::string& executable_path, const std::string& url,
                                                 const MinisignKey& key, const MinisignSignature& signature,
                                                 std::string_view release_file, const UpdateLimits& limits) {
    auto address = https_address(url);
    if (!address) return Failure("the package address is not an HTTPS address");
    std::filesystem::path executable(executable_path);
    const std::string folder = executable.parent_path().native(), name = executable.filename().native();
    // A bare name such as "app" has no parent path, and a path ending in a slash has no file name;
    // both are refused before anything is opened.
    if (folder.empty() || name.empty()) return Failure("the executable path has no folder");

    // Later steps name files relative to this descriptor, so the temporary file and the executable
    // stay in one directory even if the folder is renamed meanwhile.
    auto dir = sys::openat(AT_FDCWD, folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!dir) return Failure("could not open the executable's folder: " + os_text(dir.error()));
    // A symbolic link is not followed and so fails the regular-file test below; a rename over it
    // would replace the link and leave its target as it was.
    auto running = sys::fstatat(dir->get(), name, AT_SYMLINK_NOFOLLOW);
    if (!running) return Failure("could not read the executable: " + os_text(running.error()));
    if (!S_ISREG(running->st_mode)) return Failure("the executable is not a regular file");

    remove_stale_downloads(dir->get());
    std::string temp_name = std::string(kUpdateFilePrefix) + common::new_uuid_v4();
    // O_EXCL fails when the name exists, even as a symbolic link, so nothing already there is
    // written to. Mode 0600 keeps the file without execute permission until it has been verified.
    auto fd = sys::openat(dir->get(), temp_name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (!fd) return Failure("could not create the update file: " + os_text(fd.error()));
    TemporaryPackage file(dir->get(), temp_name, std::move(*fd));
    // Held while the file is ours, so another instance's sweep leaves it alone.
    (void)sys::flock(file.fd(), LOCK_EX | LOCK_NB);

    Blake2bHasher hasher;
    if (auto downloaded = download(*address, file, hasher, limits); !downloaded) return downloaded;
    sys::crash_point("update.package_written");
    // Has to come before the trusted comment is used and before the file gets the executable's
    // mode. The digest is complete because download has returned.
    if (auto verified = verify_minisign(key, signature, hasher.finish()); !verified) return verified;
    // A genuine package of another release or platform is refused like a forged one.
    if (!signature_names_release(signature.trusted_comment, release_file))
        return Failure(std::string(kPackageDoesNotMatchRelease));

    // Permission bits only: a set-user-id bit of the old file is not carried over.
    if (auto mode = sys::fchmod(file.fd(), running->st_mode & 0777); !mode)
        return Failure("could not set the update file's mode: " + os_text(mode.error()));
    // Content and mode must be on disk before the rename; otherwise a power loss could leave the
    // executable's name on an incomplete file.
    if (auto synced = sys::fsync(file.fd()); !synced)
        return Failure("could not flush the update file: " + os_text(synced.error()));
    sys::crash_point("update.package_synced");
    // Linux refuses to execute a file that is open for writing (ETXTBSY), so the descriptor is
    // closed before the file takes the executable's name.
    file.close();
    if (auto moved = sys::renameat(dir->get(), file.name(), dir->get(), name); !moved)
        return Failure("could not replace the executable: " + os_text(moved.error()));
    file.renamed();
    sys::crash_point("update.package_renamed");
    // The rename changed the directory, not the file, so the directory needs a flush of its own
    // for the new entry to last through a power loss.
    if (auto synced = sys::fsync(dir->get()); !synced)
        return Failure("could not flush the executable's folder: " + os_text(synced.error()));
    return {};
}

}  // namespace quenmarrow::platform::update
