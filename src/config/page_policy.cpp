// Composes the policy header of a served page: the built-in policy, then the
// hash source of every script module, then those of the page's inline scripts.
#include "assets/embedded_assets.h"
#include "config/app_config.h"

namespace quenmarrow::config {

std::string page_content_security_policy(std::string_view page_path) {
    std::string policy(application_config().content_security_policy);
    bool first = true;
    auto append = [&](std::span<const std::string_view> sources) {
        for (std::string_view source : sources) {
            if (!first) policy += ' ';
            policy += source;
            first = false;
        }
    };
    append(assets::script_module_hashes());
    append(assets::inline_script_hashes(page_path));
    return policy;
}

}  // namespace quenmarrow::config
