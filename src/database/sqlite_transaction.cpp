// BEGIN/COMMIT/ROLLBACK and SAVEPOINT/RELEASE/ROLLBACK TO around a scope.
#include "database/sqlite_transaction.h"

#include <utility>

namespace quenmarrow::database {

// Opens transactions and savepoints as scopes whose destructors undo the work unless commit() or
// release() succeeded first. A non-null connection_ marks a scope that still has to be undone, so
// success and moving away both clear it. The batch helper at the end combines the two, nesting a
// savepoint per record in one transaction.
Result<Transaction> Transaction::begin(Connection& connection, Behavior behavior) {
    QM_TRY(connection.execute_batch(behavior == Behavior::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED"));
    return Transaction(connection);
}

Transaction::Transaction(Transaction&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)) {}

Transaction::~Transaction() {
    // Some errors make SQLite roll back by itself, and a second ROLLBACK would then fail, hence
    // the in_transaction() check.
    if (connection_ != nullptr && connection_->in_transaction()) (void)connection_->execute_batch("ROLLBACK");
}

Result<void> Transaction::commit() {
    // On failure connection_ stays set, so the destructor still rolls back.
    QM_TRY(connection_->execute_batch("COMMIT"));
    connection_ = nullptr;
    return {};
}

Result<Savepoint> Savepoint::begin(Connection& connection, std::string name) {
    QM_TRY(connection.execute_batch("SAVEPOINT " + name));
    return Savepoint(connection, std::move(name));
}

Savepoint::Savepoint(Savepoint&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)), name_(std::move(other.name_)) {}

Savepoint::~Savepoint() {
    // ROLLBACK TO undoes the writes but leaves the savepoint on SQLite's stack; the RELEASE after
    // it takes it off.
    if (connection_ == nullptr) return;
    (void)connection_->execute_batch("ROLLBACK TO " + name_);
    (void)connection_->execute_batch("RELEASE " + name_);
}

Result<void> Savepoint::release() {
    QM_TRY(connection_->execute_batch("RELEASE " + name_));
    connection_ = nullptr;
    return {};
}

Result<void> record_each_in_one_transaction(Connection& connection, std::size_t count,
                                            const std::function<Result<void>(std::size_t)>& record,
                                            RecordWrites writes) {
    auto transaction = QM_TRY(Transaction::begin(connection, Transaction::Behavior::Immediate));
    for (std::size_t i = 0; i < count; ++i) {
        // The lambda gives the savepoint a scope that ends before the commit below, so a failed
        // record is already undone by then. With count 5 and a failure at i = 2, records 0 and 1
        // are committed and 3 and 4 never run.
        auto recorded = [&]() -> Result<void> {
            if (writes == RecordWrites::OneStatement) return record(i);
            auto savepoint = QM_TRY(Savepoint::begin(connection, "record_item"));
            QM_TRY(record(i));
            return savepoint.release();
        }();
        if (!recorded) {
            // If this commit fails, its error is returned in place of the record's.
            QM_TRY(transaction.commit());
            return recorded;
        }
    }
    return transaction.commit();
}

}  // namespace quenmarrow::database
