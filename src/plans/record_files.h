// Record files of journal folders: created through a private temporary file
// and a no-replace rename, or replaced through an identity-checked exchange,
// always relative to a verified record folder; every new file is recorded as
// a created entry of its transaction before it takes its name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "error/core_error.h"
#include "fsops/identity.h"
#include "models/transaction_records.h"

namespace quenmarrow::plans {

class JournalDatabase;

// The bare writes, without refusing or recording.
Result<fsops::PathIdentity> record_create(const std::filesystem::path& file, std::string_view bytes);
Result<fsops::PathIdentity> record_replace(const std::filesystem::path& file,
                                           const fsops::PathIdentity& expected, std::string_view bytes);

// A write of the shared connection that belongs with the new file's created-entry
// row: given the file's identity token, it is committed together with that row,
// once the file's content is flushed and before the file takes its name.
using RecordedAlong = std::function<Result<void>(const std::string& token)>;

// Creates the file with `text` and one line feed; gives the new file's identity token.
// `shared`, when of the file's library, serves the folder check and the created-entry row.
Result<std::string> create_record_file(const std::filesystem::path& file, std::string_view text,
                                       JournalDatabase* shared = nullptr, const RecordedAlong& along = {});
// Replaces the file that carries `expected_token`; gives the new token, which the caller keeps.
Result<std::string> replace_record_file(const std::filesystem::path& file, std::string_view expected_token,
                                        std::string_view text, JournalDatabase* shared = nullptr,
                                        const RecordedAlong& along = {});

// The create-new JSON records: the recovery journal (pretty), the started count
// (its first value, 0), an event time (a JSON string).
Result<std::string> create_json_record(const std::filesystem::path& file,
                                       const models::RecoveryJournal& journal);
Result<std::string> create_json_record(const std::filesystem::path& file, std::uint64_t started_count);
Result<std::string> create_json_record(const std::filesystem::path& file, const std::string& time);

}  // namespace quenmarrow::plans
