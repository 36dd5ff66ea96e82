// The revision a caller names for installation, and its one check: the ids as
// the catalog accepts them, the revision id and the hash in lower case.
#pragma once

#include <string>
#include <string_view>

#include "error/core_error.h"

namespace quenmarrow::cloud::download {

struct RevisionInstall {
    std::string organization_id;
    std::string skill_id;  // the cloud skill
    std::string revision_id;
    std::string expected_hash;

    bool operator==(const RevisionInstall&) const = default;
};

// Fails with `invalid` (the caller's own text) when any part is refused.
Result<RevisionInstall> normalised(const RevisionInstall& install, std::string_view invalid);

}  // namespace quenmarrow::cloud::download
