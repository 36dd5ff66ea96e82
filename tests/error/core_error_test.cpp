/*
 * Pins the exact wording that errno values and SQLite results turn into, the escaped debug form,
 * and how QM_TRY hands a failure up through nested calls. The second half repeats errno checks
 * with the process switched to a French locale, which the fixture compiles into a temporary
 * directory, and checks that the error still maps to the PERMISSION code. The locale and LOCPATH
 * belong to the whole process, so teardown has to reset both before other tests run.
 */
#include "error/core_error.h"

#include <cerrno>
#include <gtest/gtest.h>

namespace quenmarrow {
namespace {

TEST(CoreError, OsErrorsUseEnglishDescriptionAndKeepErrno) {
    const CoreError e = CoreError::from_os(EACCES);
    EXPECT_EQ(e.message(), "Permission denied (os error 13)");
    EXPECT_EQ(e.os_error(), EACCES);
    EXPECT_EQ(CoreError::from_os(EROFS).message(), "Read-only file system (os error 30)");
    // No errno has this number, so the description itself names it and the usual suffix repeats
    // it.
    EXPECT_EQ(CoreError::from_os(99999).message(), "Unknown error 99999 (os error 99999)");
}

TEST(CoreError, SqliteNotAnErrorBecomesCode) {
    EXPECT_EQ(CoreError::from_sqlite(5, "not an error").message(), "SQLite error 5");
    EXPECT_EQ(CoreError::from_sqlite(5, "database is locked").message(), "database is locked");
    EXPECT_EQ(CoreError::from_sqlite(5, " not an error").message(), " not an error");
}

TEST(CoreError, DebugFormQuotesAndEscapes) {
    EXPECT_EQ(CoreError("Change plan not found").debug(), "CoreError(\"Change plan not found\")");
    EXPECT_EQ(CoreError("a \"b\"\n").debug(), "CoreError(\"a \\\"b\\\"\\n\")");
}

Result<int> half(int v) {
    if (v % 2) return fail("odd");
    return v / 2;
}
Result<int> quarter(int v) {
    const int h = QM_TRY(half(v));
    // quarter(8) goes to 4 and then 2. quarter(6) gets 3 from the first call and fails in this
    // second one.
    return QM_TRY(half(h));
}

TEST(CoreError, TryPropagates) {
    EXPECT_EQ(quarter(8).value(), 2);
    EXPECT_EQ(quarter(6).error().message(), "odd");
}

}  // namespace
}  // namespace quenmarrow

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

#include "error/command_error.h"

namespace quenmarrow {
namespace {

// The window toolkit switches the process to the user's locale; system error
// texts must stay English so the phrase table still matches.
class FrenchLocale : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system("command -v localedef >/dev/null 2>&1") != 0) GTEST_SKIP() << "localedef is not installed";
        char pattern[] = "/tmp/qm-locale-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        std::string command = "localedef -i fr_FR -f UTF-8 " + (dir_ / "fr_FR.UTF-8").string() + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        ::setenv("LOCPATH", dir_.c_str(), 1);
        // setlocale finds the freshly compiled locale only through LOCPATH, so the variable has to
        // be set first.
        ASSERT_NE(std::setlocale(LC_ALL, "fr_FR.UTF-8"), nullptr);
    }
    void TearDown() override {
        std::setlocale(LC_ALL, "C");
        ::unsetenv("LOCPATH");
        // The path is still empty when SetUp skipped or got no directory, and then there is
        // nothing to remove.
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    std::filesystem::path dir_;
};

TEST_F(FrenchLocale, OsErrorTextStaysEnglish) {
    // A null name only queries the current locale and changes nothing.
    EXPECT_STREQ(std::setlocale(LC_MESSAGES, nullptr), "fr_FR.UTF-8");
    // With glibc's French catalogue installed, strerror itself is French here.
    if (std::filesystem::exists("/usr/share/locale/fr/LC_MESSAGES/libc.mo")) {
        EXPECT_STRNE(std::strerror(EACCES), "Permission denied");
    }
    const CoreError error = CoreError::from_os(EACCES);
    EXPECT_EQ(error.message(), "Permission denied (os error 13)");
    EXPECT_EQ(command_error(error).code, "PERMISSION");
    EXPECT_EQ(CoreError::from_os(EROFS).message(), "Read-only file system (os error 30)");
}

}  // namespace
}  // namespace quenmarrow
