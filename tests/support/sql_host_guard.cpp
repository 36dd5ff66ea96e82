// Connection settings and authorizer of the catalog cache guard, for the test host.
#include "support/sql_host_guard.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace quenmarrow::testing {

namespace {

constexpr std::array<std::string_view, 5> kAllowedPragmas = {"table_info", "table_xinfo", "index_list",
                                                             "index_info", "index_xinfo"};
constexpr std::array<std::string_view, 5> kDeniedFunctions = {"load_extension", "readfile", "writefile",
                                                              "edit", "fts3_tokenizer"};

std::string lower(const char* text) {
    std::string out(text == nullptr ? "" : text);
    std::ranges::transform(out, out.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

template <size_t N>
bool listed(const std::array<std::string_view, N>& names, const std::string& name) {
    return std::ranges::find(names, name) != names.end();
}

int authorize(void* context, int action, const char* arg1, const char* arg2, const char*, const char*) {
    auto& log = *static_cast<DenialLog*>(context);
    switch (action) {
        case SQLITE_ATTACH:
            log.add(fmt::format("attach {}", arg1 == nullptr ? "" : arg1));
            return SQLITE_DENY;
        case SQLITE_DETACH:
            log.add(fmt::format("detach {}", arg1 == nullptr ? "" : arg1));
            return SQLITE_DENY;
        case SQLITE_PRAGMA: {
            auto name = lower(arg1);
            if (listed(kAllowedPragmas, name)) return SQLITE_OK;
            log.add("pragma " + name);
            return SQLITE_DENY;
        }
        case SQLITE_FUNCTION: {
            auto name = lower(arg2);
            if (!listed(kDeniedFunctions, name)) return SQLITE_OK;
            log.add("function " + name);
            return SQLITE_DENY;
        }
        default:
            return SQLITE_OK;
    }
}

Result<void> set_flag(sqlite3* db, int option, int wanted) {
    int now = -1;
    if (sqlite3_db_config(db, option, wanted, &now) != SQLITE_OK)
        return fail("catalog cache connection could not be hardened");
    if (sqlite3_db_config(db, option, -1, &now) != SQLITE_OK || now != wanted)
        return fail("catalog cache connection could not be hardened");
    return {};
}

}  // namespace

void DenialLog::add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
}

std::vector<std::string> DenialLog::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(entries_, {});
}

platform::sql::ConnectionHardener catalog_guard(DenialLog& log) {
    return [&log](sqlite3* db) -> Result<void> {
        sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
        if (sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, -1) != 0)
            return fail("catalog cache connection could not be hardened");
        QM_TRY(set_flag(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0));
        QM_TRY(set_flag(db, SQLITE_DBCONFIG_DEFENSIVE, 1));
        QM_TRY(set_flag(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0));
        if (sqlite3_set_authorizer(db, authorize, &log) != SQLITE_OK)
            return fail("catalog cache connection could not be hardened");
        return {};
    };
}

}  // namespace quenmarrow::testing
