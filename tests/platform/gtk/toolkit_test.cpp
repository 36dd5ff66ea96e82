// Starting the toolkit under a user locale that writes decimal commas: the
// toolkit takes the user's locale, numbers stay "C". Runs in a fresh process
// (the window tests start the toolkit once for the whole binary).
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/gtk/toolkit.h"
#include "support/temp_dir.h"

namespace quenmarrow::platform::gtk {
namespace {

// Compiles the de_DE locale into `dir` (the machine may have none installed).
bool make_comma_locale(const std::string& dir) {
    pid_t pid = ::fork();
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        ::execlp("localedef", "localedef", "-i", "de_DE", "-f", "UTF-8", (dir + "/de_DE.UTF-8").c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) <= 1;  // 1: warnings only
}

TEST(Toolkit, NumbersStayInTheCLocaleAfterStart) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    testing::TempDir dir;
    if (!make_comma_locale(dir.path())) GTEST_SKIP() << "localedef could not build de_DE";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::setenv("LOCPATH", dir.path().c_str(), 1);
            ::setenv("LC_ALL", "de_DE.UTF-8", 1);
            if (!init_toolkit(nullptr, nullptr)) std::_Exit(2);
            // The toolkit did switch to the user's locale ...
            const char* time = std::setlocale(LC_TIME, nullptr);
            if (!time || std::strstr(time, "de_DE") == nullptr) std::_Exit(3);
            // ... but not for numbers.
            if (std::strcmp(std::setlocale(LC_NUMERIC, nullptr), "C") != 0) std::_Exit(4);
            const int status = std::strtod("1.5", nullptr) == 1.5 ? 0 : 5;
            // The child re-ran the test up to here with a folder of its own, which _Exit would leave.
            std::error_code ignored;
            std::filesystem::remove_all(dir.path(), ignored);
            std::_Exit(status);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quenmarrow::platform::gtk
