/*
 * Starts a program as a child process with its output appended to a file, then polls it, waits for
 * it or kills it. The constructor forks, and the wait, the kill and the destructor all learn
 * through running() whether the child still lives. They share status_ and reaped_, so the child is
 * collected once and its status stays readable afterwards.
 */
#include "app_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace quenmarrow::system_test {

AppProcess::AppProcess(const std::string& binary, const std::vector<std::string>& environment,
                       const std::string& output) {
    // Everything the child needs is made before the fork: it only redirects and execs.
    std::vector<std::string> texts(environment);
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        // The '=' stays in the name, so a given HOME=/x replaces HOME but not HOMEPAGE.
        const auto name = text.substr(0, text.find('=') + 1);
        bool replaced = false;
        for (const auto& given : environment) replaced = replaced || given.starts_with(name);
        if (!replaced) texts.push_back(text);
    }
    // Pointers into texts are taken once it has stopped growing, since growth may move the
    // strings.
    std::vector<char*> envp;
    for (auto& text : texts) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::string program = binary;
    char* argv[] = {program.data(), nullptr};
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (out < 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
        // The copies dup2 makes lack O_CLOEXEC, so they survive the exec while out itself closes.
        if (::dup2(out, STDOUT_FILENO) < 0 || ::dup2(out, STDERR_FILENO) < 0) ::_exit(120);
        ::execve(program.c_str(), argv, envp.data());
        ::_exit(121);
    }
    ::close(out);
}

AppProcess::~AppProcess() {
    if (running()) kill_now();
}

std::optional<int> AppProcess::wait_exit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (pid_ <= 0 || !WIFEXITED(status_)) return std::nullopt;
    return WEXITSTATUS(status_);
}

bool AppProcess::running() {
    // A reaped pid may pass to another process, so it is not waited for or signalled again.
    if (pid_ <= 0 || reaped_) return false;
    if (::waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
    return !reaped_;
}

void AppProcess::kill_now() {
    if (!running()) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
    reaped_ = true;
}

}  // namespace quenmarrow::system_test
