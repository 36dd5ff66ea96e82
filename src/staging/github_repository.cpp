// Read with the bounded JSON reader: nesting is limited before anything walks
// it, and the body was already capped while it was downloaded.
#include "staging/github_repository.h"

#include "json/buffered.h"

namespace quenmarrow::staging {

Result<std::string> github_default_branch(std::string_view body) {
    auto parsed = json::parse_buffered(body);
    if (!parsed) return fail(parsed.error().text());
    if (!parsed->is_object()) return fail("the answer is not a JSON object");
    const json::Buffered* branch = parsed->find("default_branch");
    if (branch == nullptr || !branch->is_string()) return fail("the answer has no text \"default_branch\"");
    return branch->text;
}

}  // namespace quenmarrow::staging
