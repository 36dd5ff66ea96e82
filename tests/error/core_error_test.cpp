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
    return QM_TRY(half(h));
}

TEST(CoreError, TryPropagates) {
    EXPECT_EQ(quarter(8).value(), 2);
    EXPECT_EQ(quarter(6).error().message(), "odd");
}

}  // namespace
}  // namespace quenmarrow
