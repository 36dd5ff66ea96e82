// Outside input of the download: the revision bundle. Any bytes either fail
// with a core error or hand the sink only what an accepted bundle may hold:
// safe relative paths, no two files equal after lower-casing, at most 2,000
// files, none over 10 MiB and at most 50 MiB in all. The sink is in memory.
#include <map>
#include <set>
#include <string>

#include "cloud/download/bundle_limits.h"
#include "cloud/download/path_lowering.h"
#include "cloud/download/unpack_bundle.h"
#include "fuzz_support.h"

using namespace quenmarrow;

namespace {

bool safe(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.back() == '/') return false;
    if (path.find('\0') != path.npos || path.find('\\') != path.npos || path.find("//") != path.npos)
        return false;
    std::string wrapped = "/" + std::string(path) + "/";
    return wrapped.find("/./") == wrapped.npos && wrapped.find("/../") == wrapped.npos;
}

// Refuses what a HeldWriter refuses: a name already taken, a file as a parent.
class MemorySink final : public fsops::TreeSink {
public:
    Result<void> create_dir(std::string_view relative) override {
        fuzz::require(safe(relative), "an unsafe folder path reached the sink");
        std::string path(relative);
        for (std::size_t slash = 0; slash != std::string::npos;) {
            slash = path.find('/', slash + 1);
            std::string folder = path.substr(0, slash);
            if (files_.contains(folder)) return fail("Not a directory (os error 20)");
            folders_.insert(folder);
        }
        return {};
    }
    Result<std::uint64_t> create_file(std::string_view relative, fsops::ByteReader& reader, bool) override {
        fuzz::require(safe(relative), "an unsafe file path reached the sink");
        std::string path(relative);
        fuzz::require(lowered_.insert(cloud::download::lowered_path_key(path)).second,
                      "two files equal after lower-casing reached the sink");
        fuzz::require(files_.size() < cloud::download::kMaxBundleFiles, "a 2,001st file reached the sink");
        if (auto slash = path.rfind('/'); slash != std::string::npos)
            QM_TRY(create_dir(path.substr(0, slash)));
        if (folders_.contains(path)) return fail("File exists (os error 17)");
        char buffer[65536];
        std::uint64_t size = 0;
        for (;;) {
            auto got = reader.read(buffer, sizeof buffer);
            fuzz::require(got.has_value(), "the entry reader failed");
            if (*got == 0) break;
            size += *got;
            fuzz::require(size <= cloud::download::kMaxBundleFileBytes,
                          "a file over 10 MiB reached the sink");
        }
        total_ += size;
        fuzz::require(total_ <= cloud::download::kMaxBundleTotalBytes, "more than 50 MiB reached the sink");
        files_.insert(path);
        return size;
    }
    Result<void> copy_tree_from(const std::filesystem::path&) override {
        fuzz::finding("the unpack copied a tree");
    }

    std::size_t files() const { return files_.size(); }

private:
    std::set<std::string> folders_, files_;
    std::set<std::u16string> lowered_;
    std::uint64_t total_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    MemorySink sink;
    auto result = cloud::download::unpack_bundle_into(fuzz::text_of(data, size), sink);
    if (result) fuzz::require(sink.files() > 0, "an accepted bundle without files");
    if (!result) fuzz::require(!result.error().message().empty(), "a failure without a text");
    return 0;
}
