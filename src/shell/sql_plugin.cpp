// Argument reading and answer shaping for the SQL service commands.
#include "shell/sql_plugin.h"

#include "shell/command_args.h"

namespace quenmarrow::shell {

namespace {

// Reads the arguments in the order db, query, values, so the first bad one decides the rejection.
// An argument failure returns as a Rejection, while a database failure is already a finished
// CommandAnswer.
std::expected<CommandAnswer, Rejection> run(platform::sql::SqlInstances& sql, const CommandCall& call) {
    CommandArgs args(call.name, call.args);
    auto db = QM_TRY(args.string("db"));
    auto query = QM_TRY(args.string("query"));
    nlohmann::json values = nlohmann::json::array();
    // A missing or null "values" both mean an empty array; anything else that is not an array is
    // refused.
    if (auto found = call.args.find("values"); found != call.args.end() && !found->is_null()) {
        if (!found->is_array()) return std::unexpected(args.invalid("values", invalid_type_reason(*found, "a sequence")));
        values = *found;
    }
    // Any name other than kSqlExecute runs as a select, so the caller must pass only the two SQL
    // commands here.
    auto result = call.name == kSqlExecute ? sql.execute(db, query, values) : sql.select(db, query, values);
    if (!result) return CommandAnswer::rejected_text(result.error().message());
    return CommandAnswer::success(std::move(*result));
}

}  // namespace

CommandAnswer run_sql_plugin(platform::sql::SqlInstances& sql, const CommandCall& call) {
    auto answer = run(sql, call);
    return answer ? std::move(*answer) : CommandAnswer::rejected(answer.error());
}

}  // namespace quenmarrow::shell
