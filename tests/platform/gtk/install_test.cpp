// `cmake --install` of this build into a fresh prefix: the executable, the
// launcher entry named after the application id (valid for desktop-file-validate,
// its Exec the installed executable) and the icon in its hicolor sizes.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Runs a shell command; answers its exit status and appends its output to `out`.
int run(const std::string& command, std::string& out) {
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return -1;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Width and height from a PNG's header, or {0, 0}.
std::pair<int, int> png_size(const std::string& path) {
    const std::string bytes = quenmarrow::testing::read_file(path);
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {0, 0};
    auto number = [&](size_t at) {
        int value = 0;
        for (size_t i = at; i < at + 4; ++i) value = value * 256 + static_cast<unsigned char>(bytes[i]);
        return value;
    };
    return {number(16), number(20)};
}

TEST(Install, LaysOutTheExecutableTheLauncherEntryAndTheIcons) {
    const fs::path binary = fs::path(QM_BINARY_DIR) / "quenmarrow";
    if (!fs::exists(binary)) GTEST_SKIP() << "the executable is not built";
    quenmarrow::testing::TempDir dir;
    const std::string prefix = dir / "prefix";
    std::string log;
    ASSERT_EQ(run("'" + std::string(QM_CMAKE_COMMAND) + "' --install '" + QM_BINARY_DIR + "' --prefix '" + prefix + "'",
                  log),
              0)
        << log;

    EXPECT_EQ(::access((prefix + "/bin/quenmarrow").c_str(), X_OK), 0);
    const std::string entry = prefix + "/share/applications/com.quenmarrow.desktop.desktop";
    // Every line whole, the group header first.
    const std::string text = "\n" + quenmarrow::testing::read_file(entry);
    EXPECT_TRUE(text.starts_with("\n[Desktop Entry]\n")) << text;
    const std::string lines[] = {"Type=Application", "Name=Quenmarrow", "Exec=" + prefix + "/bin/quenmarrow",
                                 "Icon=com.quenmarrow.desktop", "Categories=Development;Utility;",
                                 "StartupWMClass=com.quenmarrow.desktop"};
    for (const auto& line : lines)
        EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos) << line << text;

    const struct {
        const char* folder;
        int size;
    } icons[] = {{"32x32", 32}, {"128x128", 128}, {"256x256", 256}};
    for (const auto& icon : icons) {
        const std::string path = prefix + "/share/icons/hicolor/" + icon.folder + "/apps/com.quenmarrow.desktop.png";
        EXPECT_EQ(png_size(path), std::make_pair(icon.size, icon.size)) << path;
    }
    EXPECT_TRUE(fs::is_regular_file(prefix + "/share/icons/hicolor/scalable/apps/com.quenmarrow.desktop.svg"));

    if (!fs::exists("/usr/bin/desktop-file-validate")) {
        std::printf("skipped: desktop-file-validate is missing (Debian's desktop-file-utils)\n");
        return;
    }
    std::string problems;
    EXPECT_EQ(run("/usr/bin/desktop-file-validate '" + entry + "'", problems), 0) << problems;
    // Hints are allowed: two main categories draw one ("might appear more than once").
    EXPECT_EQ(problems.find("error:"), std::string::npos) << problems;
    EXPECT_EQ(problems.find("warning:"), std::string::npos) << problems;
}

}  // namespace
