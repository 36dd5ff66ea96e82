// Transaction and Savepoint: RAII scopes over one Connection. Dropping an
// uncommitted scope rolls it back, and a transaction that SQLite left open after
// a failed COMMIT is rolled back too, so a write happens whole or not at all.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "database/sqlite_connection.h"

namespace quenmarrow::database {

class Transaction {
public:
    enum class Behavior { Deferred, Immediate };

    static Result<Transaction> begin(Connection& connection, Behavior behavior = Behavior::Deferred);

    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    ~Transaction();

    Result<void> commit();

private:
    explicit Transaction(Connection& connection) noexcept : connection_(&connection) {}
    Connection* connection_ = nullptr;  // null once committed or moved from
};

class Savepoint {
public:
    // The name is a built-in identifier, never outside text.
    static Result<Savepoint> begin(Connection& connection, std::string name);

    Savepoint(Savepoint&& other) noexcept;
    Savepoint& operator=(Savepoint&&) = delete;
    Savepoint(const Savepoint&) = delete;
    ~Savepoint();

    Result<void> release();

private:
    Savepoint(Connection& connection, std::string name) noexcept
        : connection_(&connection), name_(std::move(name)) {}
    Connection* connection_ = nullptr;
    std::string name_;
};

// What one record writes. A record of at most one statement needs no savepoint
// of its own: SQLite undoes a failing statement by itself.
enum class RecordWrites { Several, OneStatement };

// Runs `record(i)` for every i below `count` inside one BEGIN IMMEDIATE
// transaction, each in a savepoint of its own unless it writes one statement.
// When one fails, its writes are rolled back, what came before it is committed,
// and its error is returned.
Result<void> record_each_in_one_transaction(Connection& connection, std::size_t count,
                                            const std::function<Result<void>(std::size_t)>& record,
                                            RecordWrites writes = RecordWrites::Several);

}  // namespace quenmarrow::database
