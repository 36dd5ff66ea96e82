// The built application as a user starts it: a child process with the
// environment a test gives it, its output kept in a file, ended by the test
// (the menu's Quit or a SIGKILL) or, at the latest, when the object goes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quenmarrow::system_test {

class AppProcess {
public:
    // `environment` entries ("NAME=value") replace the parent's of the same name.
    AppProcess(const std::string& binary, const std::vector<std::string>& environment, const std::string& output);
    ~AppProcess();
    AppProcess(const AppProcess&) = delete;
    AppProcess& operator=(const AppProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // The exit status once it ended by itself within `timeout`; none otherwise.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);
    bool running();
    void kill_now();

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
};

}  // namespace quenmarrow::system_test
