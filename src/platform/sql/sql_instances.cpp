// Pools and statements of the front-end SQL service. The registry lock is held
// only to find, add or remove a pool; each pool's own lock serialises the
// statements on its one connection and the closing of it.
#include "platform/sql/sql_instances.h"

#include <sqlite3.h>

#include <charconv>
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
            on_row(stmt.get());
        }
    }
    return {};
}

}  // namespace

class Pool {
public:
    explicit Pool(Connection connection) : connection_(std::move(connection)) {}

    std::mutex mutex;
    sqlite3* db() const { return connection_.get(); }
    void close() { connection_.reset(); }

private:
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
    if (options.harden) QM_TRY(options.harden(connection.get()));
    return std::make_shared<Pool>(std::move(connection));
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
    QM_TRY(run_statements(pool->db(), query, values, [](sqlite3_stmt*) {}));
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
    QM_TRY(run_statements(pool->db(), query, values, [&rows](sqlite3_stmt* stmt) { rows.push_back(read_row(stmt)); }));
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
