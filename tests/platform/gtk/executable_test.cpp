// The built executable on a private Xvfb started here: one window titled
// "Quenmarrow" at 1240 x 760 with a 980 x 620 minimum, the 32 x 32 icon and a
// rendered page; and
// without a display, exit status 1 with the build error on standard error.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace {

const std::string kBinary = std::string(QM_BINARY_DIR) + "/quenmarrow";

std::string capture(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// Starts `argv` with the given environment; answers its pid.
pid_t spawn(std::vector<std::string> argv, std::vector<std::string> env, const std::string& output) {
    std::fflush(nullptr);  // the child must not repeat buffered output
    pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> args, vars;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        for (auto& v : env) vars.push_back(v.data());
        vars.push_back(nullptr);
        std::freopen(output.c_str(), "w", stderr);
        std::freopen("/dev/null", "w", stdout);
        ::execve(args[0], args.data(), vars.data());
        ::_exit(127);
    }
    return pid;
}

void stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

std::vector<std::string> environment(const quenmarrow::testing::TempDir& dir, const std::string& display) {
    std::vector<std::string> env = {"HOME=" + dir.path(), "XDG_CONFIG_HOME=" + dir / "config",
                                    "XDG_DATA_HOME=" + dir / "data", "XDG_CACHE_HOME=" + dir / "cache",
                                    "XDG_RUNTIME_DIR=" + dir.path(), "PATH=/usr/bin:/bin"};
    if (!display.empty()) env.push_back("DISPLAY=" + display);
    return env;
}

TEST(Executable, WithoutADisplayItFailsCleanly) {
    if (!std::filesystem::exists(kBinary)) GTEST_SKIP() << "the executable is not built";
    quenmarrow::testing::TempDir dir;
    pid_t pid = spawn({kBinary}, environment(dir, ""), dir / "stderr");
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_TRUE(quenmarrow::testing::read_file(dir / "stderr").starts_with("error while running Quenmarrow: "));
}

TEST(Executable, OpensOneWindowOfTheConfiguredSizeShowingThePage) {
    if (!std::filesystem::exists(kBinary)) GTEST_SKIP() << "the executable is not built";
    if (!std::filesystem::exists("/usr/bin/Xvfb") || !std::filesystem::exists("/usr/bin/xwininfo"))
        GTEST_SKIP() << "Xvfb or xwininfo missing";
    quenmarrow::testing::TempDir dir;
    int number = 140 + static_cast<int>(::getpid() % 50);
    while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number))) ++number;
    std::string display = ":" + std::to_string(number);
    pid_t xvfb = spawn({"/usr/bin/Xvfb", display, "-screen", "0", "1440x960x24", "-nolisten", "tcp"}, {},
                       dir / "xvfb.log");
    for (int i = 0; i < 100 && !std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pid_t app = spawn({kBinary}, environment(dir, display), dir / "stderr");

    std::string tree;
    std::regex titled(R"re((0x[0-9a-f]+) "Quenmarrow": \([^)]*\)\s+(\d+)x(\d+))re");
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        tree = capture("DISPLAY=" + display + " xwininfo -root -tree");
        if (std::regex_search(tree, titled)) break;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));  // let the page paint
    tree = capture("DISPLAY=" + display + " xwininfo -root -tree");
    std::vector<std::smatch> windows;
    for (auto it = std::sregex_iterator(tree.begin(), tree.end(), titled); it != std::sregex_iterator(); ++it)
        windows.push_back(*it);
    ASSERT_EQ(windows.size(), 1u) << tree;
    EXPECT_EQ(windows[0][2], "1240");
    EXPECT_EQ(windows[0][3], "760");
    std::string hints = capture("DISPLAY=" + display + " xprop -id " + windows[0][1].str() + " WM_NORMAL_HINTS");
    EXPECT_NE(hints.find("minimum size: 980 by 620"), std::string::npos) << hints;
    std::string icon = capture("DISPLAY=" + display + " xprop -id " + windows[0][1].str() + " _NET_WM_ICON");
    EXPECT_NE(icon.find("Icon (32 x 32)"), std::string::npos) << icon.substr(0, 200);

    std::string shot = dir / "shot.png";
    capture("DISPLAY=" + display + " import -window " + windows[0][1].str() + " " + shot);
    // A page rendered from the assets is not one flat colour.
    std::string deviation = capture("identify -format '%[standard-deviation]' " + shot);
    EXPECT_GT(std::atof(deviation.c_str()), 0.0) << deviation;

    stop(app);
    stop(xvfb);
    EXPECT_EQ(quenmarrow::testing::read_file(dir / "stderr").find("Failed to setup app"), std::string::npos);
}

}  // namespace
