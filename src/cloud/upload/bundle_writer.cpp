// The bundle is written in place into one buffer of its exact size, computed
// from the manifest before anything is read, so a 50 MiB revision is never
// copied by a growing buffer. Each file's bytes go straight from the read into
// their place; the byte past a file's end, which shows that it grew, lands in
// padding or end blocks that are written afterwards.
#include "cloud/upload/bundle_writer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <set>

#include "cloud/download/bundle_limits.h"
#include "cloud/download/path_lowering.h"
#include "cloud/upload/bundle_writer_folder.h"
#include "cloud/upload/bundle_writer_header.h"
#include "fsops/hashing.h"

namespace quenmarrow::cloud::upload {
namespace {

constexpr std::size_t kEndBytes = 2 * kBundleBlock;

// Fresh pages fault one by one as the files are read into them; huge pages
// make that a few dozen faults for a 50 MiB bundle. Only advice: any failure
// leaves ordinary pages.
void advise_huge_pages(char* out, std::size_t size) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = (reinterpret_cast<std::uintptr_t>(out) + page - 1) / page * page;
    const auto end = reinterpret_cast<std::uintptr_t>(out) + size;
    if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

std::uint64_t padded(std::uint64_t size) { return (size + kBundleBlock - 1) / kBundleBlock * kBundleBlock; }

std::uint64_t bundle_size(const fsops::ContentManifest& manifest) {
    std::uint64_t total = kEndBytes;
    for (const auto& file : manifest.files) total += kBundleBlock + padded(file.size);
    return total;
}

Result<void> write_bundle(char* out, const std::filesystem::path& folder, const fsops::ContentManifest& manifest,
                          std::uint64_t cap) {
    auto root = QM_TRY(BundleFolder::open_root(folder));
    BundleFolder walk(root.get(), folder.native());
    // Two paths equal after lower-casing would make a bundle that no reader installs.
    std::set<std::u16string> lowered;
    std::uint64_t at = 0;
    for (const auto& file : manifest.files) {
        auto source = QM_TRY(walk.open_file(file.path));
        if (static_cast<std::uint64_t>(source.status.st_size) != file.size) return fail(revision_changed());
        char* data = out + at + kBundleBlock;
        QM_TRY(read_committed(source.fd.get(), data, file.size, file.sha256));
        if (!lowered.insert(download::lowered_path_key(file.path)).second) return fail(path_does_not_fit(file.path));
        const bool executable = (source.status.st_mode & 0111) != 0;
        QM_TRY(write_file_header(BundleHeader(out + at, kBundleBlock), file.path, file.size, executable));
        std::memset(data + file.size, 0, padded(file.size) - file.size);
        at += kBundleBlock + padded(file.size);
        if (at > cap) return fail(std::string(kBundleTooLarge));
    }
    std::memset(out + at, 0, kEndBytes);
    if (at + kEndBytes > cap) return fail(std::string(kBundleTooLarge));
    return {};
}

}  // namespace

Result<PackedBundle> pack_bundle(const std::filesystem::path& folder) {
    return pack_bundle_capped(folder, download::kMaxBundleBytes);
}

Result<PackedBundle> pack_bundle_capped(const std::filesystem::path& folder, std::uint64_t cap) {
    auto manifest = QM_TRY(fsops::hash_directory(folder));
    PackedBundle packed;
    Result<void> written;
    packed.bytes.resize_and_overwrite(bundle_size(manifest), [&](char* out, std::size_t size) {
        advise_huge_pages(out, size);
        written = write_bundle(out, folder, manifest, cap);
        return written ? size : 0;
    });
    if (!written) return fail(std::move(written).error());
    packed.content_hash = std::move(manifest.content_hash);
    return packed;
}

}  // namespace quenmarrow::cloud::upload
