// Outside input of the GitHub import: the code archive. Any bytes either fail
// with a core error or hand the sink only safe relative paths, at most 2,000
// files, none over 10 MiB, each reader ending at its entry's end. The first
// byte picks the selected path; the sink is in memory.
#include <set>
#include <string>

#include "fuzz_support.h"
#include "staging/github_archive.h"

using namespace quenmarrow;

namespace {

bool safe(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.back() == '/') return false;
    if (path.find('\0') != path.npos || path.find("//") != path.npos) return false;
    std::string wrapped = "/" + std::string(path) + "/";
    return wrapped.find("/./") == wrapped.npos && wrapped.find("/../") == wrapped.npos;
}

class CountingSink final : public fsops::TreeSink {
public:
    Result<void> create_dir(std::string_view relative) override {
        fuzz::require(safe(relative), "an unsafe folder path reached the sink");
        return {};
    }
    Result<std::uint64_t> create_file(std::string_view relative, fsops::ByteReader& reader, bool) override {
        fuzz::require(safe(relative), "an unsafe file path reached the sink");
        fuzz::require(files_.size() < staging::kGithubMaxSelectedFiles, "a 2,001st file reached the sink");
        if (!files_.insert(std::string(relative)).second) return fail("File exists (os error 17)");
        char buffer[65536];
        std::uint64_t size = 0;
        for (;;) {
            auto got = reader.read(buffer, sizeof buffer);
            if (!got) return fail(got.error());
            if (*got == 0) break;
            size += *got;
            fuzz::require(size <= staging::kGithubMaxFileBytes, "a file over 10 MiB reached the sink");
        }
        return size;
    }
    Result<void> copy_tree_from(const std::filesystem::path&) override {
        fuzz::finding("the extraction copied a tree");
    }
    std::size_t files() const { return files_.size(); }

private:
    std::set<std::string> files_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const char* selected = data[0] % 2 ? "s" : "";
    CountingSink sink;
    auto result = staging::extract_github_archive_into(fuzz::text_of(data + 1, size - 1), selected, sink);
    if (result) fuzz::require(sink.files() > 0, "an accepted archive without files");
    if (!result) fuzz::require(!result.error().message().empty(), "a failure without a text");
    return 0;
}
