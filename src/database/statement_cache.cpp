#include "database/statement_cache.h"

#include <sqlite3.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace quenmarrow::database::statement_cache {
namespace {

// Statements run thousands of times in a loop and their texts run to hundreds
// of bytes, so the hash reads only the length and both ends; equality still
// compares the whole text.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
        constexpr std::size_t kEnds = 48;
        const std::size_t hashed = std::hash<std::string_view>{}(text.substr(0, kEnds));
        const std::size_t tail =
            text.size() > kEnds ? std::hash<std::string_view>{}(text.substr(text.size() - kEnds)) : 0;
        return hashed ^ (tail * 31) ^ (text.size() * 0x9E3779B97F4A7C15ull);
    }
};

// A text that is prepared again while its statements are in use gets a few more.
constexpr std::size_t kIdlePerText = 4;
constexpr std::size_t kIdlePerConnection = 256;

struct Idle {
    std::unordered_map<std::string, std::vector<sqlite3_stmt*>, TextHash, std::equal_to<>> by_text;
    std::size_t count = 0;
};

struct Registry {
    std::mutex mutex;
    std::unordered_map<sqlite3*, Idle> connections;
};

// Never destroyed: a connection may still close while statics are torn down.
Registry& registry() {
    static auto* instance = new Registry;
    return *instance;
}

}  // namespace

void open(sqlite3* db) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.connections.try_emplace(db);
}

void close(sqlite3* db) noexcept {
    Idle idle;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        auto found = r.connections.find(db);
        if (found == r.connections.end()) return;
        idle = std::move(found->second);
        r.connections.erase(found);
    }
    for (auto& [text, statements] : idle.by_text)
        for (auto* statement : statements) sqlite3_finalize(statement);
}

sqlite3_stmt* take(sqlite3* db, std::string_view sql) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto connection = r.connections.find(db);
    if (connection == r.connections.end()) return nullptr;
    auto& idle = connection->second;
    auto found = idle.by_text.find(sql);
    if (found == idle.by_text.end() || found->second.empty()) return nullptr;
    auto* statement = found->second.back();
    found->second.pop_back();
    --idle.count;
    return statement;
}

void give_back(sqlite3* db, sqlite3_stmt* statement) noexcept {
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    const char* sql = sqlite3_sql(statement);
    try {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        auto connection = r.connections.find(db);
        if (sql != nullptr && connection != r.connections.end() &&
            connection->second.count < kIdlePerConnection) {
            auto& idle = connection->second;
            auto found = idle.by_text.find(std::string_view(sql));
            if (found == idle.by_text.end()) found = idle.by_text.try_emplace(sql).first;
            if (found->second.size() < kIdlePerText) {
                found->second.push_back(statement);
                ++idle.count;
                return;
            }
        }
    } catch (...) {
        // Out of memory: the statement is simply not kept.
    }
    sqlite3_finalize(statement);
}

}  // namespace quenmarrow::database::statement_cache
