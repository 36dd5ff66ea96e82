// One GET of the GitHub import on the HTTP layer: redirects followed by hand,
// one request per hop, each Location resolved against the address that
// answered and judged by the redirect policy before it is requested; one time
// budget for the whole chain. Failures keep where they happened, so the import
// can name the request's sending or body context.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "staging/github_requests.h"

namespace quenmarrow::staging {

struct GithubAnswer {
    long status = 0;
    std::string body;
};

struct GithubFetchFailure {
    enum class Stage {
        not_built,  // the client could not be made
        sending,    // nothing answered: connect, TLS, or the redirect policy refused
        body,       // the status line arrived, the body failed
        over_cap,   // the body grew, or was declared, past the cap
    };
    Stage stage = Stage::sending;
    GithubRequestFailure failure;
};

std::expected<GithubAnswer, GithubFetchFailure> github_get(std::string_view url, std::size_t max_body_bytes);

}  // namespace quenmarrow::staging
