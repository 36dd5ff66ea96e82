// The schema ladder: the fixed, idempotent steps that bring a library database
// to version 26. Every step is safe to repeat, so the whole ladder runs whenever
// the recorded version is below 26. Table, column and declaration texts are
// built-in constants of the ladder, never outside input.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "database/sqlite_connection.h"

namespace quenmarrow::database {

inline constexpr std::int64_t kCurrentSchemaVersion = 26;

// Adds the column when the table has no column of exactly that name.
Result<void> add_column_if_missing(Connection& connection, std::string_view table, std::string_view column,
                                   std::string_view declaration);
// Rebuilds skill_revisions with the key (skill_id, content_hash) when its key differs.
Result<void> migrate_revision_identity(Connection& connection);
// Renames the workspace columns to organization columns and settles the kinds.
Result<void> migrate_to_organizations(Connection& connection);

// MAX(version) of schema_migrations; none when the table is empty or missing.
Result<std::optional<std::int64_t>> recorded_schema_version(Connection& connection);
// Every step of the ladder, in order, on a connection that already holds the
// write lock (the caller's BEGIN IMMEDIATE).
Result<void> run_schema_ladder(Connection& connection);
// The ladder in one BEGIN IMMEDIATE when the recorded version is below the current one.
Result<void> bring_schema_up_to_date(Connection& connection);

}  // namespace quenmarrow::database
