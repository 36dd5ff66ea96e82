// qm_sql_host: the front-end SQL service behind a line-delimited JSON pipe, so
// the page's tests run their statements on real, hardened catalog cache files.
// One request per stdin line {id, op, ...}; one answer per stdout line
// {id, ok, result} or {id, ok: false, error} with the service's own text.
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/sql/sql_instances.h"
#include "support/sql_host_guard.h"

namespace {

using nlohmann::json;
using quenmarrow::platform::sql::SqlInstances;

// Gives null for a missing key or a value that isn't a string, so callers need a single
// is_string() check before get(). The request must be an object, which main() checks first.
json text_of(const json& request, const char* key) {
    auto found = request.find(key);
    return found != request.end() && found->is_string() ? *found : json();
}

// Picks the operation and builds the reply without its id, which main() adds. Bad arguments and
// service errors become ordinary failure replies, so the host keeps running.
json answer(const json& request, SqlInstances& sql, quenmarrow::testing::DenialLog& denials) {
    const std::string op = text_of(request, "op").is_string() ? request["op"].get<std::string>() : "";
    // A statement without parameters may leave values out; anything but an array counts as none.
    auto values =
        request.contains("values") && request["values"].is_array() ? request["values"] : json::array();
    auto failure = [](const std::string& message) { return json{{"ok", false}, {"error", message}}; };
    auto done = [](json result) { return json{{"ok", true}, {"result", std::move(result)}}; };

    if (op == "register") {
        auto name = text_of(request, "name"), file = text_of(request, "file");
        if (!name.is_string() || !file.is_string()) return failure("register needs name and file");
        // The guard is given the shared denial log, which the "denials" operation reads later.
        auto registered = sql.register_pool(
            name.get<std::string>(),
            {.file = file.get<std::string>(), .harden = quenmarrow::testing::catalog_guard(denials)});
        return registered ? done(true) : failure(registered.error().message());
    }
    if (op == "execute" || op == "select") {
        auto db = text_of(request, "db"), query = text_of(request, "query");
        if (!db.is_string() || !query.is_string()) return failure("a statement needs db and query");
        auto result = op == "execute" ? sql.execute(db.get<std::string>(), query.get<std::string>(), values)
                                      : sql.select(db.get<std::string>(), query.get<std::string>(), values);
        return result ? done(std::move(*result)) : failure(result.error().message());
    }
    if (op == "close_pools") {
        auto prefix = text_of(request, "prefix"), keep = text_of(request, "keep");
        if (!prefix.is_string()) return failure("close_pools needs a prefix");
        // A named string, because the view passed below needs storage that lasts through the call.
        // A missing keep is passed as nullopt, distinct from a keep that is an empty string.
        std::string kept = keep.is_string() ? keep.get<std::string>() : "";
        sql.close_pools(prefix.get<std::string>(),
                        keep.is_string() ? std::optional<std::string_view>(kept) : std::nullopt);
        return done(true);
    }
    if (op == "rollback") {
        sql.rollback_open_transactions();
        return done(true);
    }
    if (op == "denials") return done(denials.take());
    return failure("unknown op");
}

}  // namespace

int main() {
    // Has to come before any input or output on the standard streams.
    std::ios::sync_with_stdio(false);
    // The log outlives the pools, whose connections point at it.
    quenmarrow::testing::DenialLog denials;
    SqlInstances sql;
    std::string line;
    while (std::getline(std::cin, line)) {
        // With exceptions off, a malformed line parses to a discarded value, which is not an
        // object; it gets an error reply and the loop goes on.
        json request = json::parse(line, nullptr, false);
        json reply = request.is_object() ? answer(request, sql, denials)
                                         : json{{"ok", false}, {"error", "not a JSON object"}};
        // The id is copied back unchanged, whatever its type, so the caller can match answers to
        // requests.
        if (request.is_object() && request.contains("id")) reply["id"] = request["id"];
        // Indent -1 keeps the reply on one line, with newlines inside strings escaped. Invalid
        // UTF-8 is replaced instead of throwing, and the flush matters because the other side
        // waits on the pipe for this answer.
        std::cout << reply.dump(-1, ' ', false, json::error_handler_t::replace) << '\n' << std::flush;
    }
    sql.close_pools("", std::nullopt);
    return 0;
}
