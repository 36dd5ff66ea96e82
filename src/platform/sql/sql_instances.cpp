// Pools and statements of the front-end SQL service. The registry lock is held
// only to find, add or remove a pool; each pool's own lock serialises the
// statements on its one connection and the closing of it. What one call may
// cost is bounded on every connection: value and query lengths by SQLite's
// limits, wall time by a progress handler, and a select's answer while it is
// built, so a page's statement can neither exhaust memory nor hold the pool.
#include "platform/sql/sql_instances.h"

#include <sqlite3.h>

#include <charconv>
#include <chrono>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "platform/sql/sql_values.h"

namespace quenmarrow::platform::sql {

namespace {

struct ConnectionCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

struct StatementFinalizer {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

constexpr int kMaxValueBytes = 16 * 1024 * 1024;
constexpr int kMaxQueryBytes = 1024 * 1024;
constexpr std::size_t kMaxAnswerRows = 100'000;
constexpr std::size_t kMaxAnswerTextBytes = 32 * 1024 * 1024;
constexpr std::string_view kAnswerTooLarge = "The query answer is too large.";
// Virtual machine steps between two looks at the clock.
constexpr int kProgressSteps = 1000;

using Clock = std::chrono::steady_clock;

// When the call now running on a connection must stop; none running: never.
struct CallDeadline {
    Clock::time_point at = Clock::time_point::max();
};

int interrupt_when_late(void* context) {
    return Clock::now() > static_cast<const CallDeadline*>(context)->at ? 1 : 0;
}

// Ends the deadline of one call on every path out of it.
class DeadlineScope {
public:
    explicit DeadlineScope(CallDeadline& deadline) : deadline_(deadline) {
        deadline_.at = Clock::now() + kStatementWallTime;
    }
    ~DeadlineScope() { deadline_.at = Clock::time_point::max(); }
    DeadlineScope(const DeadlineScope&) = delete;
    DeadlineScope& operator=(const DeadlineScope&) = delete;

private:
    CallDeadline& deadline_;
};

// The limits are read back: a build that caps them lower would otherwise pass silently.
Result<void> limit_connection(sqlite3* db, CallDeadline* deadline) {
    for (auto [limit, value] : {std::pair{SQLITE_LIMIT_LENGTH, kMaxValueBytes},
                                std::pair{SQLITE_LIMIT_SQL_LENGTH, kMaxQueryBytes}}) {
        sqlite3_limit(db, limit, value);
        if (sqlite3_limit(db, limit, -1) != value) return fail("the SQL connection could not be limited");
    }
    sqlite3_progress_handler(db, kProgressSteps, &interrupt_when_late, deadline);
    return {};
}

CoreError sqlite_error(sqlite3* db) {
    return CoreError::from_sqlite(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
}

// The zero-based index into `values` of a parameter, from its name: "?", "?NNN" or "$NNN".
Result<size_t> parameter_index(sqlite3_stmt* stmt, int position) {
    const char* name = sqlite3_bind_parameter_name(stmt, position);
    if (name == nullptr) return static_cast<size_t>(position - 1);
    std::string_view text(name);
    if (text.size() >= 2 && (text[0] == '$' || text[0] == '?')) {
        size_t number = 0;
        auto [end, error] = std::from_chars(text.data() + 1, text.data() + text.size(), number);
        if (error == std::errc() && end == text.data() + text.size() && number >= 1) return number - 1;
    }
    return fail(fmt::format("query parameter {} is not supported; use $1, $2, ...", text));
}

Result<void> bind_all(sqlite3* db, sqlite3_stmt* stmt, const nlohmann::json& values) {
    const int count = sqlite3_bind_parameter_count(stmt);
    for (int position = 1; position <= count; ++position) {
        size_t index = QM_TRY(parameter_index(stmt, position));
        if (index >= values.size())
            return fail(fmt::format("query parameter {} has no value", position));
        if (bind_value(stmt, position, values[index]) != SQLITE_OK) return fail(sqlite_error(db));
    }
    return {};
}

// Steps every statement of `query` in turn; `on_row` sees the rows of each.
// The text is consumed by its byte length; SQLite would stop at a NUL and never
// get past it, so a NUL is refused before anything runs.
template <class OnRow>
Result<void> run_statements(sqlite3* db, std::string_view query, const nlohmann::json& values, OnRow on_row) {
    if (query.find('\0') != std::string_view::npos) return fail("the query text must not contain a NUL byte");
    if (query.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return fail("the query text is too long");
    const char* next = query.data();
    const char* end = query.data() + query.size();
    while (next < end) {
        sqlite3_stmt* raw = nullptr;
        const char* tail = nullptr;
        if (sqlite3_prepare_v2(db, next, static_cast<int>(end - next), &raw, &tail) != SQLITE_OK)
            return fail(sqlite_error(db));
        Statement stmt(raw);
        // Every round consumes at least one byte, whatever SQLite reports.
        next = (tail != nullptr && tail > next && tail <= end) ? tail : end;
        if (!stmt) continue;  // blank text or a lone comment
        QM_TRY(bind_all(db, stmt.get(), values));
        for (;;) {
            int rc = sqlite3_step(stmt.get());
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) return fail(sqlite_error(db));
            QM_TRY(on_row(stmt.get()));
        }
    }
    return {};
}

}  // namespace

class Pool {
public:
    Pool(Connection connection, std::unique_ptr<CallDeadline> deadline)
        : deadline_(std::move(deadline)), connection_(std::move(connection)) {}

    std::mutex mutex;
    sqlite3* db() const { return connection_.get(); }
    CallDeadline& deadline() { return *deadline_; }
    void close() { connection_.reset(); }

private:
    // Declared first: the connection's progress handler points at it.
    std::unique_ptr<CallDeadline> deadline_;
    Connection connection_;
};

SqlInstances::SqlInstances() = default;

SqlInstances::~SqlInstances() { close_pools("", std::nullopt); }

Result<void> SqlInstances::register_pool(const std::string& name, const PoolOptions& options) {
    if (contains(name)) return {};
    auto pool = QM_TRY(open_pool(options));
    insert_pool(name, std::move(pool));
    return {};
}

Result<std::shared_ptr<Pool>> SqlInstances::open_pool(const PoolOptions& options) {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(options.file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    Connection connection(raw);
    if (rc != SQLITE_OK) {
        if (!connection) return fail(CoreError::from_sqlite(rc, sqlite3_errstr(rc)));
        return fail(sqlite_error(connection.get()));
    }
    sqlite3_extended_result_codes(connection.get(), 1);
    sqlite3_busy_timeout(connection.get(), 5000);
    if (sqlite3_exec(connection.get(), "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail(sqlite_error(connection.get()));
    auto deadline = std::make_unique<CallDeadline>();
    QM_TRY(limit_connection(connection.get(), deadline.get()));
    if (options.harden) QM_TRY(options.harden(connection.get()));
    return std::make_shared<Pool>(std::move(connection), std::move(deadline));
}

bool SqlInstances::insert_pool(const std::string& name, std::shared_ptr<Pool> pool) {
    std::lock_guard lock(mutex_);
    return pools_.emplace(name, std::move(pool)).second;
}

bool SqlInstances::contains(std::string_view name) const { return find(name) != nullptr; }

std::shared_ptr<Pool> SqlInstances::find(std::string_view name) const {
    std::lock_guard lock(mutex_);
    auto found = pools_.find(std::string(name));
    return found == pools_.end() ? nullptr : found->second;
}

void SqlInstances::close_pools(std::string_view prefix, std::optional<std::string_view> keep) {
    std::lock_guard lock(mutex_);
    for (auto it = pools_.begin(); it != pools_.end();) {
        if (it->first.starts_with(prefix) && (!keep || it->first != *keep)) {
            std::lock_guard pool_lock(it->second->mutex);
            it->second->close();
            it = pools_.erase(it);
        } else {
            ++it;
        }
    }
}

Result<nlohmann::json> SqlInstances::execute(std::string_view db, std::string_view query,
                                             const nlohmann::json& values) {
    auto pool = find(db);
    if (!pool) return fail(fmt::format("database {} is not loaded", db));
    std::lock_guard lock(pool->mutex);
    if (!pool->db()) return fail(fmt::format("database {} is closed", db));
    const sqlite3_int64 before = sqlite3_total_changes64(pool->db());
    DeadlineScope deadline(pool->deadline());
    QM_TRY(run_statements(pool->db(), query, values, [](sqlite3_stmt*) -> Result<void> { return {}; }));
    const sqlite3_int64 affected = sqlite3_total_changes64(pool->db()) - before;
    return nlohmann::json::array({affected, sqlite3_last_insert_rowid(pool->db())});
}

Result<nlohmann::json> SqlInstances::select(std::string_view db, std::string_view query,
                                            const nlohmann::json& values) {
    auto pool = find(db);
    if (!pool) return fail(fmt::format("database {} is not loaded", db));
    std::lock_guard lock(pool->mutex);
    if (!pool->db()) return fail(fmt::format("database {} is closed", db));
    auto rows = nlohmann::json::array();
    std::size_t text_left = kMaxAnswerTextBytes - 2;  // the list's brackets
    DeadlineScope deadline(pool->deadline());
    QM_TRY(run_statements(pool->db(), query, values, [&](sqlite3_stmt* stmt) -> Result<void> {
        if (rows.size() == kMaxAnswerRows) return fail(std::string(kAnswerTooLarge));
        if (!rows.empty()) {  // the comma before the row
            if (text_left == 0) return fail(std::string(kAnswerTooLarge));
            --text_left;
        }
        auto row = read_row(stmt, text_left);
        if (!row) return fail(std::string(kAnswerTooLarge));
        rows.push_back(std::move(*row));
        return {};
    }));
    return rows;
}

void SqlInstances::rollback_open_transactions() {
    std::vector<std::shared_ptr<Pool>> pools;
    {
        std::lock_guard lock(mutex_);
        for (auto& [name, pool] : pools_) pools.push_back(pool);
    }
    for (auto& pool : pools) {
        std::lock_guard lock(pool->mutex);
        if (pool->db() && !sqlite3_get_autocommit(pool->db()))
            sqlite3_exec(pool->db(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

}  // namespace quenmarrow::platform::sql
