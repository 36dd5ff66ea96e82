// The built executable on a private Xvfb started here: one window titled
// "Quenmarrow" at 1240 x 760 with a 980 x 620 minimum, the 32 x 32 icon, the
// class of the launcher entry and a rendered page; in the dark theme the first
// frame after mapping is the page's dark background, not white; a second start
// on the same session bus raises the first window and ends; and without a
// display, exit status 1 with the build error on standard error.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// A loaded machine (a full test run starts many processes at once) can take
// well over ten seconds to map the first window; the wait ends when it appears.
constexpr auto kWindowWait = 45s;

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
// `handed`, when given, is the child's descriptor 3.
pid_t spawn(std::vector<std::string> argv, std::vector<std::string> env, const std::string& output,
            int handed = -1) {
    std::fflush(nullptr);  // the child must not repeat buffered output
    pid_t pid = ::fork();
    if (pid == 0) {
        // dup2 onto itself would keep the close-on-exec flag.
        if (handed == 3 ? ::fcntl(3, F_SETFD, 0) < 0 : handed >= 0 && ::dup2(handed, 3) < 0) ::_exit(127);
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

// The exit status of `pid` once it ends within `limit`; -1 when it did not (it is then stopped).
int wait_for_exit(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            stop(pid);
            return -1;
        }
        std::this_thread::sleep_for(20ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> environment(const quenmarrow::testing::TempDir& dir, const std::string& display) {
    std::vector<std::string> env = {"HOME=" + dir.path(), "XDG_CONFIG_HOME=" + dir / "config",
                                    "XDG_DATA_HOME=" + dir / "data", "XDG_CACHE_HOME=" + dir / "cache",
                                    "XDG_RUNTIME_DIR=" + dir.path(), "PATH=/usr/bin:/bin"};
    if (!display.empty()) env.push_back("DISPLAY=" + display);
    return env;
}

// A private X server for one test; empty name() when Xvfb is missing.
class PrivateDisplay {
public:
    explicit PrivateDisplay(const quenmarrow::testing::TempDir& dir) {
        if (!std::filesystem::exists("/usr/bin/Xvfb") || !std::filesystem::exists("/usr/bin/xwininfo")) {
            problem_ = "Xvfb or xwininfo missing";
            missing_ = true;
            return;
        }
        // A server can announce itself and still end during its start (a keymap
        // that failed to compile on a loaded machine): then another one is started.
        for (int attempt = 0; attempt < 3 && name_.empty(); ++attempt) start(log_ = dir / "xvfb.log");
    }
    ~PrivateDisplay() {
        if (pid_ > 0) stop(pid_);
    }
    const std::string& name() const { return name_; }
    // Why there is no display, when name() is empty.
    const std::string& problem() const { return problem_; }
    // The tools are not installed (a skip), as against a server that failed to start.
    bool missing() const { return missing_; }
    std::string run(const std::string& command) const { return capture("DISPLAY=" + name_ + " " + command); }
    // For a failure's message: whether the server still runs, and what it logged.
    std::string diagnosis() const {
        // Looked at without reaping, so the destructor still stops the right process.
        siginfo_t info{};
        const bool running =
            pid_ > 0 && ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == 0;
        return std::string(running ? "\nXvfb runs; its log:\n" : "\nXvfb has ended; its log:\n") +
               quenmarrow::testing::read_file(log_);
    }

private:
    void start(const std::string& log) {
        // The server picks a free display number itself and writes it to the pipe
        // once it listens: no other server can take it meanwhile, and a loaded
        // machine's slow start is simply waited for.
        // Both ends close at the exec; the copy made as descriptor 3 stays open.
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) {
            problem_ = "no pipe for Xvfb";
            return;
        }
        const pid_t pid =
            spawn({"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", "1440x960x24", "-nolisten", "tcp"}, {}, log,
                  ready[1]);
        ::close(ready[1]);
        std::string number;
        pollfd wait{ready[0], POLLIN, 0};
        while (pid > 0 && number.find('\n') == std::string::npos && ::poll(&wait, 1, 60'000) > 0) {
            char buffer[16];
            const ssize_t n = ::read(ready[0], buffer, sizeof buffer);
            if (n <= 0) break;  // the server ended before it listened
            number.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(ready[0]);
        if (pid <= 0 || number.find('\n') == std::string::npos) {
            if (pid > 0) stop(pid);
            problem_ = "no private Xvfb came up: " + quenmarrow::testing::read_file(log);
            return;
        }
        // Ready only once a client is served: listening comes before the server's
        // own set-up has ended.
        const std::string name = ":" + number.substr(0, number.find('\n'));
        for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
            if (::waitpid(pid, nullptr, WNOHANG) == pid) {
                problem_ = "the private Xvfb ended after it listened: " + quenmarrow::testing::read_file(log);
                return;
            }
            if (capture("DISPLAY=" + name + " xwininfo -root 2>/dev/null").find("Window id:") != std::string::npos) {
                pid_ = pid;
                name_ = name;
                return;
            }
            std::this_thread::sleep_for(20ms);
        }
        stop(pid);
        problem_ = "the private Xvfb served no client: " + quenmarrow::testing::read_file(log);
    }

    std::string name_;
    std::string problem_;
    std::string log_;
    bool missing_ = false;
    pid_t pid_ = -1;
};

// A private session bus for one test; empty address() when it cannot start.
class PrivateSessionBus {
public:
    explicit PrivateSessionBus(const quenmarrow::testing::TempDir& dir) {
        if (!std::filesystem::exists("/usr/bin/dbus-daemon")) return;
        const std::string socket = dir / "bus";
        pid_ = spawn({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket},
                     {"PATH=/usr/bin:/bin"}, dir / "bus.log");
        for (int i = 0; i < 100 && !std::filesystem::exists(socket); ++i) std::this_thread::sleep_for(20ms);
        if (std::filesystem::exists(socket)) address_ = "unix:path=" + socket;
    }
    ~PrivateSessionBus() {
        if (pid_ > 0) stop(pid_);
    }
    const std::string& address() const { return address_; }

private:
    std::string address_;
    pid_t pid_ = -1;
};

const std::regex kTitled(R"re((0x[0-9a-f]+) "Quenmarrow": \([^)]*\)\s+(\d+)x(\d+))re");

// The id of the application's window once it is mapped, or empty after `limit`.
std::string wait_for_window(const PrivateDisplay& display, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::smatch found;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string tree = display.run("xwininfo -root -tree");
        if (std::regex_search(tree, found, kTitled)) {
            const std::string id = found[1].str();
            if (display.run("xwininfo -id " + id).find("Map State: IsViewable") != std::string::npos) return id;
        }
        std::this_thread::sleep_for(10ms);
    }
    return {};
}

// The colour of one pixel of a window, as "r,g,b" in 0-255.
std::string pixel(const PrivateDisplay& display, const std::string& window, int x, int y,
                  const std::string& shot) {
    display.run("import -window " + window + " " + shot);
    return capture("convert " + shot + " -format '%[fx:int(255*p{" + std::to_string(x) + "," + std::to_string(y) +
                   "}.r)],%[fx:int(255*p{" + std::to_string(x) + "," + std::to_string(y) +
                   "}.g)],%[fx:int(255*p{" + std::to_string(x) + "," + std::to_string(y) + "}.b)]' info:");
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
    quenmarrow::testing::TempDir dir;
    PrivateDisplay display(dir);
    if (display.missing()) GTEST_SKIP() << display.problem();
    ASSERT_FALSE(display.name().empty()) << display.problem();
    pid_t app = spawn({kBinary}, environment(dir, display.name()), dir / "stderr");

    ASSERT_FALSE(wait_for_window(display, kWindowWait).empty())
        << quenmarrow::testing::read_file(dir / "stderr") << display.diagnosis();
    std::this_thread::sleep_for(2s);  // let the page paint
    const std::string tree = display.run("xwininfo -root -tree");
    std::vector<std::smatch> windows;
    for (auto it = std::sregex_iterator(tree.begin(), tree.end(), kTitled); it != std::sregex_iterator(); ++it)
        windows.push_back(*it);
    ASSERT_EQ(windows.size(), 1u) << tree;
    const std::string id = windows[0][1].str();
    EXPECT_EQ(windows[0][2], "1240");
    EXPECT_EQ(windows[0][3], "760");
    std::string hints = display.run("xprop -id " + id + " WM_NORMAL_HINTS");
    EXPECT_NE(hints.find("minimum size: 980 by 620"), std::string::npos) << hints;
    std::string icon = display.run("xprop -id " + id + " _NET_WM_ICON");
    EXPECT_NE(icon.find("Icon (32 x 32)"), std::string::npos) << icon.substr(0, 200);
    // The class instance the launcher entry's StartupWMClass names.
    const std::string wm_class = display.run("xprop -id " + id + " WM_CLASS");
    EXPECT_TRUE(wm_class.starts_with("WM_CLASS(STRING) = \"com.quenmarrow.desktop\", ")) << wm_class;

    std::string shot = dir / "shot.png";
    display.run("import -window " + id + " " + shot);
    // A page rendered from the assets is not one flat colour.
    std::string deviation = capture("identify -format '%[standard-deviation]' " + shot);
    EXPECT_GT(std::atof(deviation.c_str()), 0.0) << deviation;

    stop(app);
    EXPECT_EQ(quenmarrow::testing::read_file(dir / "stderr").find("Failed to setup app"), std::string::npos);
}

TEST(Executable, TheFirstFrameInTheDarkThemeIsThePagesBackground) {
    if (!std::filesystem::exists(kBinary)) GTEST_SKIP() << "the executable is not built";
    quenmarrow::testing::TempDir dir;
    PrivateDisplay display(dir);
    if (display.missing()) GTEST_SKIP() << display.problem();
    ASSERT_FALSE(display.name().empty()) << display.problem();
    // Read by the toolkit when no settings daemon runs, as on this display.
    quenmarrow::testing::make_dirs(dir / "config/gtk-3.0");
    quenmarrow::testing::write_file(dir / "config/gtk-3.0/settings.ini",
                                    "[Settings]\ngtk-application-prefer-dark-theme=1\n");
    pid_t app = spawn({kBinary}, environment(dir, display.name()), dir / "stderr");

    const std::string id = wait_for_window(display, kWindowWait);
    ASSERT_FALSE(id.empty()) << quenmarrow::testing::read_file(dir / "stderr") << display.diagnosis();
    // A corner of the web view, where the page shows its background once painted too.
    const std::string first = pixel(display, id, 12, 740, dir / "first.png");
    EXPECT_EQ(first, "14,15,18") << "the first frame is not the dark theme's background";
    stop(app);
}

TEST(Executable, ASecondStartRaisesTheFirstWindowAndEnds) {
    if (!std::filesystem::exists(kBinary)) GTEST_SKIP() << "the executable is not built";
    if (!std::filesystem::exists("/usr/bin/xmessage")) GTEST_SKIP() << "xmessage missing";
    quenmarrow::testing::TempDir dir;
    PrivateDisplay display(dir);
    if (display.missing()) GTEST_SKIP() << display.problem();
    ASSERT_FALSE(display.name().empty()) << display.problem();
    PrivateSessionBus bus(dir);
    if (bus.address().empty()) {
        std::printf("skipped: no D-Bus session bus could be started (dbus-daemon); one instance needs one\n");
        GTEST_SKIP() << "no D-Bus session bus";
    }
    auto env = environment(dir, display.name());
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus.address());
    pid_t first = spawn({kBinary}, env, dir / "first.log");
    const std::string window = wait_for_window(display, kWindowWait);
    ASSERT_FALSE(window.empty()) << quenmarrow::testing::read_file(dir / "first.log") << display.diagnosis();

    // Another client's window over it, mapped last, so on top.
    pid_t cover = spawn({"/usr/bin/xmessage", "-geometry", "1400x900+0+0", "cover"},
                        {"DISPLAY=" + display.name(), "PATH=/usr/bin:/bin"}, dir / "cover.log");
    // xwininfo lists the root's children from the top down: above means listed earlier.
    auto above_cover = [&] {
        const std::string tree = display.run("xwininfo -root -children");
        const auto ours = tree.find(window + " ");
        const auto theirs = tree.find("\"xmessage\"");
        return ours != std::string::npos && theirs != std::string::npos && ours < theirs;
    };
    // A loaded machine can take seconds to stack a window: wait against a deadline.
    auto settle = [&](bool above) {
        for (auto until = std::chrono::steady_clock::now() + 20s;
             above_cover() != above && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(10ms);
    };
    settle(false);
    ASSERT_FALSE(above_cover()) << display.run("xwininfo -root -children");

    pid_t second = spawn({kBinary}, env, dir / "second.log");
    EXPECT_EQ(wait_for_exit(second, 20s), 0) << quenmarrow::testing::read_file(dir / "second.log");
    settle(true);
    EXPECT_TRUE(above_cover()) << display.run("xwininfo -root -children");
    // Still the one window: the second start opened none.
    const std::string tree = display.run("xwininfo -root -tree");
    EXPECT_EQ(std::distance(std::sregex_iterator(tree.begin(), tree.end(), kTitled), std::sregex_iterator()), 1);

    stop(cover);
    stop(first);
}

}  // namespace
