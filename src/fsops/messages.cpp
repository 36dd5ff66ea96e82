// open_failure and display_under_root.
#include "fsops/messages.h"

#include <cerrno>

#include "fsops/identity.h"
#include "fsops/path_parts.h"

namespace quenmarrow::fsops {

// Picks the text for a failed open: running out of descriptors, in the process or system-wide, has
// its own message; other errors are reported as a changed folder.
std::string open_failure(int error_number) {
    if (error_number == ENFILE || error_number == EMFILE) return std::string(kTooManyOpenFiles);
    return std::string(kIdentityChangedMessage);
}

std::string display_under_root(const std::filesystem::path& root, const std::filesystem::path& relative) {
    return display(join_path(root.native(), relative.native()));
}

}  // namespace quenmarrow::fsops
