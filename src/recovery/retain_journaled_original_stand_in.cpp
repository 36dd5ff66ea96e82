// Until quarantine lands the entry stays where it is.
#include "recovery/retain_journaled_original.h"

namespace quenmarrow::recovery {

bool retain_journaled_original(const std::filesystem::path&, const std::filesystem::path&,
                               const std::filesystem::path&, std::string_view,
                               const std::optional<std::string>&, const std::optional<std::string>&,
                               const std::optional<std::filesystem::path>&) {
    return false;
}

}  // namespace quenmarrow::recovery
