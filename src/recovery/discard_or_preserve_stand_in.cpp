// Until quarantine lands the entry stays where it is.
#include "recovery/discard_or_preserve.h"

namespace quenmarrow::recovery {

// Ignores its arguments, leaves the disk alone and reports success without an artifact id, the
// same value the quarantining implementation returns after a deletion. Both define the same
// function, so a program can link only one of them.
Result<std::optional<std::string>> discard_or_preserve(const std::filesystem::path&,
                                                       const std::filesystem::path&,
                                                       const std::optional<std::string>&,
                                                       const std::optional<std::string>&,
                                                       const std::filesystem::path&, std::string_view,
                                                       const std::optional<std::filesystem::path>&) {
    return std::optional<std::string>{};
}

}  // namespace quenmarrow::recovery
