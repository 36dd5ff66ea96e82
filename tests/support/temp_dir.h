// TempDir: a fresh folder below the system's temporary folder for one test,
// removed with everything in it (links not followed) when the test ends.
#pragma once

#include <string>
#include <string_view>

namespace quenmarrow::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Canonical path of the folder (links in the temporary folder resolved).
    const std::string& path() const { return path_; }
    std::string operator/(std::string_view relative) const { return path_ + "/" + std::string(relative); }

private:
    std::string path_;
};

// Small fixture helpers; they fail the current test through gtest on error.
void write_file(const std::string& path, std::string_view bytes);
std::string read_file(const std::string& path);
void make_dirs(const std::string& path);

}  // namespace quenmarrow::testing
