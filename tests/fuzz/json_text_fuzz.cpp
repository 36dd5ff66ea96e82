// The JSON reader on the text path: any bytes either fail with a positioned
// error or give a value that the writers accept and that reads back the same,
// generic and buffered alike; the quick reader reads nothing the full parser
// does not, and reads it to the same value.
#include "fuzz_support.h"
#include "json/json.h"
#include "json/plain_reader.h"

using namespace quenmarrow;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::text_of(data, size);
    auto buffered = json::parse_buffered(text);
    auto value = json::parse_value(text);
    auto full = json::parse_buffered_fully(text);
    fuzz::require(buffered.has_value() == full.has_value(), "the quick reader changed what reads");
    if (auto plain = json::read_plain(text)) {
        fuzz::require(full.has_value(), "the quick reader read what the full parser refuses");
        fuzz::require(*plain == *full, "the quick reader read another value");
    }
    fuzz::require(buffered.has_value() == value.has_value(), "the two parsers disagree");
    if (!value) {
        fuzz::require(value.error().position().has_value(), "a syntax error without a position");
        fuzz::require(value.error().text() == buffered.error().text(), "the two parsers fail differently");
        return 0;
    }
    fuzz::require(json::to_value(*buffered) == *value, "buffered and generic values differ");
    fuzz::require(json::to_buffered(*value).has_value(), "a parsed value is refused as too deep");
    auto compact = json::write_compact(*value);
    auto pretty = json::write_pretty(*value);
    fuzz::require(compact && pretty, "a parsed value cannot be written");
    auto again = json::parse_value(*compact);
    fuzz::require(again && *again == *value, "compact text does not read back to the same value");
    auto indented = json::parse_value(*pretty);
    fuzz::require(indented && *indented == *value, "indented text does not read back to the same value");
    return 0;
}
