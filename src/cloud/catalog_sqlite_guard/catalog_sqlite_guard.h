// The guard of every catalog cache connection, which the page writes with
// statements of its own: no attached databases, no extensions, defensive mode,
// an untrusted schema, and an authorizer that refuses ATTACH and DETACH, every
// pragma but five read-only schema ones, and five dangerous functions. It keeps
// no state and depends on SQLite alone. A connection that cannot be hardened
// completely must not be used.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct sqlite3;

namespace quenmarrow::cloud::catalog_sqlite_guard {

class GuardError {
public:
    explicit GuardError(std::string_view message) : message_(message) {}
    // The display form: the message alone.
    const std::string& message() const { return message_; }
    // The debug form: the type and the message.
    std::string debug() const { return "GuardError { message: \"" + message_ + "\" }"; }

private:
    std::string message_;
};

inline constexpr std::string_view kHardeningFailed = "catalog cache connection could not be hardened";

using Authorizer = int (*)(void*, int, const char*, const char*, const char*, const char*);

// The SQLite calls that hardening makes, one pointer each, so a test can fail any step.
struct SqliteCalls {
    int (*limit)(sqlite3*, int id, int value);
    int (*db_config)(sqlite3*, int option, int value, int* now);
    int (*set_authorizer)(sqlite3*, Authorizer, void* user_data);
};
const SqliteCalls& sqlite_calls();

// Success, or GuardError with kHardeningFailed at the first step that fails.
std::optional<GuardError> harden(sqlite3* db, const SqliteCalls& calls = sqlite_calls());

// SQLite's authorizer: SQLITE_OK or SQLITE_DENY, never an exception.
int authorize(void* user_data, int action, const char* first, const char* second, const char* database,
              const char* trigger) noexcept;

// A zero-terminated string as text, invalid UTF-8 replaced by U+FFFD, ASCII
// letters lower-cased; none for a null pointer.
std::optional<std::string> text(const char* raw);

}  // namespace quenmarrow::cloud::catalog_sqlite_guard
