/*
 * Reads a started count from its JSON text through the shared reader.
 */
#include "models/transaction_records.h"

namespace quenmarrow::models {

Result<std::uint64_t> read_started_count(std::string_view text) {
    return json::read_text<std::uint64_t>(text);
}

}  // namespace quenmarrow::models
