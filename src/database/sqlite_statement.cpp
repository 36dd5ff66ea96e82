// Binding, stepping and typed column reads of one prepared statement.
#include "database/sqlite_statement.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <utility>

#include "database/statement_cache.h"
#include "platform/sys/sys.h"

namespace quenmarrow::database {

namespace {

// Wraps a prepared statement from binding through stepping to typed column reads, with each failed
// SQLite call turned into a CoreError read from the connection handle. Parameters are bound first,
// step() then makes a row current, and the column readers work on that row until the next step.
// The typed readers check the stored type before asking for the value, because SQLite would
// otherwise convert it silently. A dropped statement goes back to statement_cache, which keeps it
// for the same SQL text or finalizes it.
const char* type_name(int type) {
    switch (type) {
        case SQLITE_INTEGER:
            return "Integer";
        case SQLITE_FLOAT:
            return "Real";
        case SQLITE_TEXT:
            return "Text";
        case SQLITE_BLOB:
            return "Blob";
        default:
            return "Null";
    }
}

}  // namespace

// The source keeps its db_ but loses statement_, and that null is what stops its destructor from
// giving the same statement back twice.
Statement::Statement(Statement&& other) noexcept
    : statement_(std::exchange(other.statement_, nullptr)), db_(other.db_) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        // The old statement must go back under the old db_, so this runs before either member is
        // overwritten.
        if (statement_ != nullptr) statement_cache::give_back(db_, statement_);
        statement_ = std::exchange(other.statement_, nullptr);
        db_ = other.db_;
    }
    return *this;
}

Statement::~Statement() {
    if (statement_ != nullptr) statement_cache::give_back(db_, statement_);
}

// SQLite keeps one error per connection, so this has to be read right after the failing call,
// before another call on the same handle replaces it.
CoreError Statement::last_error() const {
    return CoreError::from_sqlite(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_));
}

// Indexes start at 1; 0 or one past the last parameter fails with SQLite's range error. The int
// and bool overloads end up here too.
Result<void> Statement::bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(statement_, index, value) != SQLITE_OK) return fail(last_error());
    return {};
}

Result<void> Statement::bind(int index, std::string_view value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the view may die before the
    // first step. The length is passed along, so the text needs no terminating NUL.
    if (sqlite3_bind_text64(statement_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
        SQLITE_OK)
        return fail(last_error());
    return {};
}

Result<void> Statement::bind(int index, Blob value) {
    if (sqlite3_bind_blob64(statement_, index, value.bytes.data(), value.bytes.size(), SQLITE_TRANSIENT) !=
        SQLITE_OK)
        return fail(last_error());
    return {};
}

Result<void> Statement::bind(int index, std::nullopt_t) {
    if (sqlite3_bind_null(statement_, index) != SQLITE_OK) return fail(last_error());
    return {};
}

// A statement counts as busy from its first row until it is done or reset, so a write that returns
// several rows passes the fault point once per run, not once per row.
Result<bool> Statement::step() {
    // Tests fail a chosen write here; SQLite's own file calls bypass the seam.
    if (sqlite3_stmt_busy(statement_) == 0 && sqlite3_stmt_readonly(statement_) == 0)
        if (auto reached = platform::sys::fault_point(kWritePoint); !reached)
            return fail(CoreError::from_os(reached.error()));
    int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return fail(last_error());
}

Result<void> Statement::run() {
    while (QM_TRY(step())) {
    }
    return {};
}

Result<void> Statement::reset() {
    // The return value is left unread because sqlite3_reset repeats the error of the previous run,
    // which says nothing about the reset itself.
    sqlite3_reset(statement_);
    // A reset alone keeps the old values bound; without this, a parameter left out next time would
    // silently reuse its last value.
    if (sqlite3_clear_bindings(statement_) != SQLITE_OK) return fail(last_error());
    return {};
}

bool Statement::is_null(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

CoreError Statement::invalid_column_type(int column) const {
    // The name can be null when SQLite runs out of memory, and formatting a null C string would
    // throw.
    const char* name = sqlite3_column_name(statement_, column);
    return CoreError(fmt::format("Invalid column type {} at index: {}, name: {}",
                                 type_name(sqlite3_column_type(statement_, column)), column,
                                 name != nullptr ? name : ""));
}

CoreError Statement::conversion_error(int column, std::string_view message) const {
    return CoreError(fmt::format("Conversion error from type {} at index: {}, {}",
                                 type_name(sqlite3_column_type(statement_, column)), column, message));
}

std::string Statement::any_text(int column) const {
    // column_text converts to UTF-8; column_blob would answer in the file's own
    // encoding (UTF-16 in a database made that way).
    const unsigned char* data = sqlite3_column_text(statement_, column);
    // Asked after column_text, so that it counts the bytes of the converted UTF-8 text.
    int size = sqlite3_column_bytes(statement_, column);
    if (data == nullptr || size <= 0) return {};
    return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
}

Result<std::string> Statement::text(int column) const {
    // An INTEGER 5 is refused here with "Invalid column type Integer", where column_text would
    // have answered "5".
    if (sqlite3_column_type(statement_, column) != SQLITE_TEXT) return fail(invalid_column_type(column));
    const unsigned char* data = sqlite3_column_text(statement_, column);
    int size = sqlite3_column_bytes(statement_, column);
    if (data == nullptr) return std::string();
    return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
}

Result<std::optional<std::string>> Statement::optional_text(int column) const {
    if (is_null(column)) return std::optional<std::string>();
    return std::optional<std::string>(QM_TRY(text(column)));
}

Result<std::int64_t> Statement::integer(int column) const {
    // A REAL 2.0 or a TEXT "12" fails as well, though SQLite could turn both into integers.
    if (sqlite3_column_type(statement_, column) != SQLITE_INTEGER) return fail(invalid_column_type(column));
    return static_cast<std::int64_t>(sqlite3_column_int64(statement_, column));
}

Result<std::optional<std::int64_t>> Statement::optional_integer(int column) const {
    if (is_null(column)) return std::optional<std::int64_t>();
    return std::optional<std::int64_t>(QM_TRY(integer(column)));
}

// NULL is an error here, not false, because integer() refuses it.
Result<bool> Statement::flag(int column) const { return QM_TRY(integer(column)) != 0; }

}  // namespace quenmarrow::database
