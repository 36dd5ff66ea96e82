// The front-end SQL service: a registry of named pools, each holding exactly one
// SQLite connection that lives until its pool is closed (never recycled, so a
// transaction spread over several calls stays on one connection). Statements
// take their values only as bound parameters ("$n" or "?"). Each call is bounded:
// values of at most 16 MiB, query texts of at most 1 MiB, 10 s of wall time, and
// a select's answer of at most 100,000 rows and 32 MiB of JSON text.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "error/core_error.h"

struct sqlite3;

namespace quenmarrow::platform::sql {

// Runs once on each new connection before any statement; a failure refuses the pool.
using ConnectionHardener = std::function<Result<void>(sqlite3*)>;

struct PoolOptions {
    std::filesystem::path file;
    ConnectionHardener harden;  // may be empty
};

class Pool;

// How long one execute or select call may run before SQLite interrupts it.
inline constexpr std::chrono::seconds kStatementWallTime{10};

class SqlInstances {
public:
    SqlInstances();
    ~SqlInstances();
    SqlInstances(const SqlInstances&) = delete;
    SqlInstances& operator=(const SqlInstances&) = delete;

    // Opens the pool's connection (WAL journaling, then the hardener). A name that
    // is already registered keeps its open pool.
    Result<void> register_pool(const std::string& name, const PoolOptions& options);
    // The two halves of register_pool: the opening, which takes no lock (it may
    // wait for SQLite's busy timeout), and the insertion under the registry
    // lock. A name already registered keeps its pool: false, and the new one
    // closes when the caller drops it.
    static Result<std::shared_ptr<Pool>> open_pool(const PoolOptions& options);
    bool insert_pool(const std::string& name, std::shared_ptr<Pool> pool);
    bool contains(std::string_view name) const;

    // Under the instance lock: removes and closes every pool whose name begins
    // with `prefix`, except `keep`. A statement running on a pool finishes first.
    void close_pools(std::string_view prefix, std::optional<std::string_view> keep);

    // [rows affected, last inserted row id]
    Result<nlohmann::json> execute(std::string_view db, std::string_view query, const nlohmann::json& values);
    // A list of row objects keyed by column name.
    Result<nlohmann::json> select(std::string_view db, std::string_view query, const nlohmann::json& values);

    // Rolls back a transaction that a page left open (it was reloaded mid-way).
    void rollback_open_transactions();

private:
    std::shared_ptr<Pool> find(std::string_view name) const;

    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<Pool>> pools_;
};

}  // namespace quenmarrow::platform::sql
