/*
 * Builds a launcher that appends each address to a file named by a test variable, which is read
 * once when the launcher is made, while the file is opened anew for each call.
 */
#include "platform/url/handoff_launcher.h"

#include "platform/seams/test_variable.h"

#ifdef QM_TEST_BUILD
#include <fcntl.h>
#include <unistd.h>
#endif

namespace quenmarrow::platform::url {

UrlLauncher handoff_launcher_from_environment() {
#ifdef QM_TEST_BUILD
    if (auto file = seams::test_seam_variable(seams::kBrowserHandoffVariable)) {
        return [file = *file](const std::string& address) {
            const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            if (fd < 0) return false;
            // One write, so a reader never sees half a line.
            const std::string line = address + "\n";
            const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
            ::close(fd);
            return written;
        };
    }
#endif
    // An empty function: calling it throws std::bad_function_call, so a caller tests it first.
    return {};
}

}  // namespace quenmarrow::platform::url
