// Small helpers for the file-system layer's tests: names in a folder, modes,
// identities by path, and the recorded order of durability calls.
#pragma once

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>

#include <filesystem>
#include <string>
#include <vector>

#include "fsops/identity.h"
#include "platform/sys/hooks.h"

namespace quenmarrow::fsops::test {

// Lowers the soft descriptor limit for one scope and restores it after.
class SoftFdLimit {
public:
    explicit SoftFdLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = std::min(soft, saved_.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~SoftFdLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    SoftFdLimit(const SoftFdLimit&) = delete;
    SoftFdLimit& operator=(const SoftFdLimit&) = delete;

private:
    rlimit saved_{};
};

inline std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

inline bool any_name_starts_with(const std::string& dir, const std::string& prefix) {
    for (const auto& name : names_in(dir))
        if (name.rfind(prefix, 0) == 0) return true;
    return false;
}

inline unsigned mode_of(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

inline PathIdentity lidentity(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return identity_of(st);
}

// fsync and rename calls only, as "fsync <path>" / "rename <from> -> <to>".
inline std::vector<std::string> durability_calls() {
    using platform::sys::Call;
    std::vector<std::string> out;
    for (const auto& record : platform::sys::hooks::recorded_calls()) {
        if (record.call == Call::fsync) out.push_back("fsync " + record.detail);
        if (record.call == Call::renameat || record.call == Call::renameat2) out.push_back("rename " + record.detail);
    }
    return out;
}

}  // namespace quenmarrow::fsops::test
