// The test host's guard: the product's own catalog guard, then an authorizer of
// the host's that asks the guard's and records each denial.
#include "support/sql_host_guard.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include "cloud/catalog_sqlite_guard/catalog_sqlite_guard.h"

namespace quenmarrow::testing {

namespace {

namespace guard = cloud::catalog_sqlite_guard;

// SQLite calls this for each action it checks while compiling a statement, with the DenialLog
// given at registration as context. The guard's verdict goes back unchanged, so logging never
// alters what is refused, and an allowed action returns before the log is touched.
int logging_authorize(void* context, int action, const char* first, const char* second, const char* database,
                      const char* trigger) {
    const int verdict = guard::authorize(nullptr, action, first, second, database, trigger);
    if (verdict == SQLITE_OK) return verdict;
    auto& log = *static_cast<DenialLog*>(context);
    switch (action) {
        case SQLITE_ATTACH:
            log.add(fmt::format("attach {}", first == nullptr ? "" : first));
            break;
        case SQLITE_DETACH:
            log.add(fmt::format("detach {}", first == nullptr ? "" : first));
            break;
        case SQLITE_PRAGMA:
            log.add("pragma " + guard::text(first).value_or(""));
            break;
        // SQLite passes a function's name in the second text argument, where the other named cases
        // here read the first.
        case SQLITE_FUNCTION:
            log.add("function " + guard::text(second).value_or(""));
            break;
        default:
            log.add(fmt::format("action {}", action));
            break;
    }
    return verdict;
}

}  // namespace

void DenialLog::add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
}

// Leaves the log empty, so a second call answers just the denials added since the first.
std::vector<std::string> DenialLog::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(entries_, {});
}

platform::sql::ConnectionHardener catalog_guard(DenialLog& log) {
    return [&log](sqlite3* db) -> Result<void> {
        if (auto refused = guard::harden(db)) return fail(refused->message());
        // A connection holds one authorizer and a later one replaces it, so this must follow
        // harden; the other order could leave denials unrecorded.
        if (sqlite3_set_authorizer(db, logging_authorize, &log) != SQLITE_OK)
            return fail(std::string(guard::kHardeningFailed));
        return {};
    };
}

}  // namespace quenmarrow::testing
