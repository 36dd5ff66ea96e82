// Test helpers for library databases: a library root with its "Library Data"
// folder, raw SQL scripts run outside the product's connection code (to build
// legacy files), and a text dump of every table for comparing contents.
#pragma once

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace quenmarrow::testing {

// A library root inside a temporary folder, with "Library Data" made.
class LibraryRoot {
public:
    explicit LibraryRoot(std::string_view name = "library");
    const std::string& path() const { return root_; }
    std::string database_path() const { return root_ + "/Library Data/quenmarrow.sqlite"; }
    const TempDir& temp() const { return temp_; }

private:
    TempDir temp_;
    std::string root_;
};

// Runs a whole SQL script on the file (created when missing); fails the test on error.
void run_sql_script(const std::string& database_path, const std::string& sql);
// The contents of tests/database/fixtures/{name}.
std::string fixture_sql(const std::string& name);
// Rows of one query, each row its columns as text (NULL as "NULL") joined by '|'.
std::vector<std::string> query_rows(const std::string& database_path, const std::string& sql);
// Every table's rows in rowid order, prefixed by the table name; the schema
// version rows are left out (their times differ between runs).
std::vector<std::string> dump_tables(const std::string& database_path);

}  // namespace quenmarrow::testing
