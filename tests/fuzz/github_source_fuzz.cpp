// Outside input of the GitHub import: the address the user enters, the
// repository description GitHub answers and the Location of a redirect. An
// accepted address names only segments the segment rule allows; a refusal
// always has a text; the description reader never crashes on any body.
#include <string>

#include "fuzz_support.h"
#include "staging/github_repository.h"
#include "staging/github_requests.h"
#include "staging/github_source.h"

using namespace quenmarrow;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = fuzz::text_of(data, size);
    if (auto source = staging::parse_github_source(text)) {
        fuzz::require(bool(staging::validate_github_segment(source->owner, "owner")),
                      "an owner outside the rule");
        fuzz::require(bool(staging::validate_github_segment(source->repo, "repository")),
                      "a repository outside the rule");
        if (source->branch)
            fuzz::require(bool(staging::validate_github_segment(*source->branch, "branch")),
                          "a branch outside the rule");
        std::string_view rest = source->path;
        while (!rest.empty()) {
            auto slash = rest.find('/');
            fuzz::require(bool(staging::validate_github_segment(rest.substr(0, slash), "path")),
                          "a path segment outside the rule");
            rest = slash == rest.npos ? std::string_view() : rest.substr(slash + 1);
        }
        std::string coordinate = staging::github_source_coordinate(*source, source->branch.value_or("main"));
        fuzz::require(coordinate.starts_with("github:"), "a coordinate without its prefix");
    } else {
        fuzz::require(!source.error().message().empty(), "a refusal without a text");
    }
    if (auto branch = staging::github_default_branch(text); !branch)
        fuzz::require(!branch.error().message().empty(), "an invalid description without a text");
    // Any Location text: a decision, never a crash.
    (void)staging::github_download_redirect_policy(1 + size % 6, text);
    return 0;
}
