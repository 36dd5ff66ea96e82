// Each hardening step is read back where SQLite can report it, so a build
// that ignores a switch is caught rather than trusted. The authorizer reads
// only the action and the first two names.
#include "cloud/catalog_sqlite_guard/catalog_sqlite_guard.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>

namespace quenmarrow::cloud::catalog_sqlite_guard {

namespace {

// Both lists must be in lower case, because text() lowers a name before it is looked up.
constexpr std::array<std::string_view, 5> kAllowedPragmas = {"table_info", "table_xinfo", "index_list",
                                                             "index_info", "index_xinfo"};
constexpr std::array<std::string_view, 5> kDeniedFunctions = {"load_extension", "readfile", "writefile",
                                                              "edit", "fts3_tokenizer"};

// sqlite3_db_config takes variable arguments and so does not fit the pointer type in SqliteCalls;
// this wrapper fixes the types for integer switches.
int db_config_int(sqlite3* db, int option, int value, int* now) { return sqlite3_db_config(db, option, value, now); }

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, const std::optional<std::string>& name) {
    return name && std::find(names.begin(), names.end(), *name) != names.end();
}

bool switch_set(const SqliteCalls& calls, sqlite3* db, int option, int wanted) {
    // Starts at a value that is neither 0 nor 1, so a call that reports success without writing
    // the state back still fails the comparison.
    int now = -1;
    return calls.db_config(db, option, wanted, &now) == SQLITE_OK && now == wanted;
}

// Length of the valid UTF-8 sequence at `s` (0 when it is not one), and in
// `bad` the bytes one replacement character stands for (the maximal subpart).
std::size_t sequence(const unsigned char* s, std::size_t left, std::size_t& bad) {
    const unsigned char lead = s[0];
    std::size_t length = 0;
    // The range for the second byte only; later bytes take 80 to BF. The narrower ranges below
    // shut out overlong forms (E0, F0), surrogates (ED) and code points above U+10FFFF (F4).
    unsigned char low = 0x80, high = 0xBF;
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        bad = 1;
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char lo = i == 1 ? low : 0x80, hi = i == 1 ? high : 0xBF;
        if (i >= left || s[i] < lo || s[i] > hi) {
            // Counts the bytes that were good so far. In E2 82 41 the check fails at i = 2, so E2
            // 82 becomes one replacement character and 41 is read again as "A".
            bad = i;
            return 0;
        }
    }
    return length;
}

}  // namespace

const SqliteCalls& sqlite_calls() {
    static const SqliteCalls calls{sqlite3_limit, db_config_int, sqlite3_set_authorizer};
    return calls;
}

std::optional<GuardError> harden(sqlite3* db, const SqliteCalls& calls) {
    // sqlite3_limit returns the previous value, so the new one is confirmed by a second call; -1
    // reads the limit without changing it.
    calls.limit(db, SQLITE_LIMIT_ATTACHED, 0);
    // The chain stops at the first failure and undoes nothing, so a refused connection may be left
    // partly hardened. The authorizer comes last and only its return code can be checked.
    const bool hardened = calls.limit(db, SQLITE_LIMIT_ATTACHED, -1) == 0 &&
                          switch_set(calls, db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0) &&
                          switch_set(calls, db, SQLITE_DBCONFIG_DEFENSIVE, 1) &&
                          switch_set(calls, db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0) &&
                          calls.set_authorizer(db, authorize, nullptr) == SQLITE_OK;
    if (!hardened) return GuardError(kHardeningFailed);
    return std::nullopt;
}

std::optional<std::string> text(const char* raw) {
    if (raw == nullptr) return std::nullopt;
    const auto* bytes = reinterpret_cast<const unsigned char*>(raw);
    const std::size_t size = std::char_traits<char>::length(raw);
    std::string out;
    out.reserve(size);
    for (std::size_t i = 0; i < size;) {
        std::size_t bad = 0;
        const std::size_t length = sequence(bytes + i, size - i, bad);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            // bad is at least 1 here, so the loop moves forward on malformed input.
            i += bad;
            continue;
        }
        for (std::size_t k = 0; k < length; ++k) {
            char c = raw[i + k];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            out += c;
        }
        i += length;
    }
    return out;
}

// SQLite calls this from C code, which an exception must not cross. Copying a name can run out of
// memory, and that ends in a denial.
int authorize(void*, int action, const char* first, const char* second, const char*, const char*) noexcept {
    try {
        switch (action) {
            case SQLITE_ATTACH:
            case SQLITE_DETACH:
                return SQLITE_DENY;
            case SQLITE_PRAGMA:
                return listed(kAllowedPragmas, text(first)) ? SQLITE_OK : SQLITE_DENY;
            case SQLITE_FUNCTION:
                // A deny list, the other way round: SQLite passes the function name as the second
                // text, and names not listed are allowed.
                return listed(kDeniedFunctions, text(second)) ? SQLITE_DENY : SQLITE_OK;
            default:
                return SQLITE_OK;
        }
    } catch (...) {
        return SQLITE_DENY;
    }
}

}  // namespace quenmarrow::cloud::catalog_sqlite_guard
