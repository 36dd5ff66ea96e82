// The page's two SQL service commands, "plugin:sql|execute" and
// "plugin:sql|select", with the arguments {db, query, values}. Failures reject
// with plain text, as for every call the shell itself serves.
#pragma once

#include <string_view>

#include "platform/sql/sql_instances.h"
#include "shell/command_call.h"

namespace quenmarrow::shell {

inline constexpr std::string_view kSqlExecute = "plugin:sql|execute";
inline constexpr std::string_view kSqlSelect = "plugin:sql|select";

CommandAnswer run_sql_plugin(platform::sql::SqlInstances& sql, const CommandCall& call);

}  // namespace quenmarrow::shell
