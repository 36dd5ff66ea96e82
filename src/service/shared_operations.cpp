// Identifier checks, placement ids, time stamps and links, all without state.
#include "service/shared_operations.h"

#include <fcntl.h>

#include "common/sha256.h"
#include "common/time_text.h"
#include "common/utf8.h"
#include "platform/sys/sys.h"

namespace quenmarrow::service {

// Small helpers that turn ids and paths into checked or derived values. They do not call each
// other and share no data, so they need no order of calls.
Result<void> validate_identifier(std::string_view text) {
    if (text.empty() || text.size() > 100) return fail("Invalid identifier");
    for (unsigned char c : text) {
        // Dots, slashes and bytes above 0x7F fail, so "a.b" and "a/b" are refused.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '_' || c == '-';
        if (!ok) return fail("Invalid identifier");
    }
    return {};
}

std::string placement_id(const std::filesystem::path& path) {
    // The path is hashed as written, so "a/b" and "a//b" get different ids. At 10 + 24 = 34
    // characters, an id passes validate_identifier.
    return "placement-" + common::sha256_hex(common::to_lossy_utf8(path.native())).substr(0, 24);
}

std::string now() { return common::now_rfc3339(); }

Result<void> create_directory_symlink(const std::filesystem::path& target,
                                      const std::filesystem::path& link) {
    auto made = platform::sys::symlinkat(target.native(), AT_FDCWD, link.native());
    if (!made) return fail(CoreError::from_os(made.error()));
    return {};
}

}  // namespace quenmarrow::service
