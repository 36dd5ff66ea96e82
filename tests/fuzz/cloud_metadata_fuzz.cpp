// The cloud metadata readers and rules: the first byte picks the stored
// attempts reader, an own write's recognition on a fuzzed snapshot and
// versions, the stored conflict reader (text and value), or the differences of
// two fuzzed snapshots.
#include <cstring>
#include <limits>

#include "fuzz_support.h"
#include "models/cloud_metadata.h"

using namespace quenmarrow;

namespace {

// Holds four independent checks of the metadata code, and the entry point at the end picks one by
// the first input byte and passes it the rest. The checks look for properties that hold for any
// input: a round trip, an exact version rule, agreement of two readers, and differences that match
// their two sides. Input that does not decode usually just ends the run early.
void stored_attempts(std::string_view text) {
    const auto attempts = models::stored_metadata_attempts(text);
    if (attempts.empty()) return;
    const auto again = models::stored_metadata_attempts(json::write_text(attempts));
    fuzz::require(again == attempts, "stored attempts do not read back the same");
}

// Takes up to eight bytes off the front in host byte order and leaves missing bytes zero, so short
// input still gives a value. On a little-endian machine the bytes 05 01 give 261.
std::int64_t take_integer(std::string_view& text) {
    std::int64_t value = 0;
    const std::size_t n = std::min(text.size(), sizeof value);
    std::memcpy(&value, text.data(), n);
    text.remove_prefix(n);
    return value;
}

void own_write(std::string_view text) {
    const std::int64_t expected = take_integer(text);
    const std::int64_t version = take_integer(text);
    auto snapshot = json::read_text<models::MetadataSnapshot>(text);
    if (!snapshot) return;
    // The maximum is ruled out first because adding 1 to it would be signed overflow. Expected 4
    // with version 5 is the next version; 4 with 6 is not.
    const bool next = expected != std::numeric_limits<std::int64_t>::max() && version == expected + 1;
    for (bool sent : {false, true}) {
        const models::MetadataAttempt attempt{1, expected, *snapshot, sent};
        fuzz::require(attempt.wrote(*snapshot, version) == next, "wrote is not exactly the next version");
        auto other = *snapshot;
        // Flips between present and absent, so the artwork is certain to differ while all other
        // fields stay equal.
        other.artwork = other.artwork ? std::nullopt : std::optional<std::string>("other");
        if (!sent) fuzz::require(attempt.wrote(other, version) == next, "unsent artwork decided");
        else fuzz::require(!attempt.wrote(other, version), "sent artwork was not compared");
    }
}

void stored_conflict(std::string_view text) {
    auto from_text = models::stored_metadata_conflict_from_text(text);
    auto value = json::parse_value(text);
    if (!value) {
        fuzz::require(!from_text, "text read that does not parse");
        return;
    }
    auto from_value = models::stored_metadata_conflict_from_value(*value);
    if (from_text) {
        fuzz::require(from_value.has_value(), "read from the text but not from its value");
        fuzz::require(*from_value == *from_text, "text and value read differently");
    }
}

bool occurs(const std::vector<std::string>& tags, const std::string& tag) {
    return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

void details(std::string_view text) {
    const auto split = text.find('\n');
    if (split == std::string_view::npos) return;
    auto local = json::read_text<models::MetadataSnapshot>(text.substr(0, split));
    auto cloud = json::read_text<models::MetadataSnapshot>(text.substr(split + 1));
    if (!local || !cloud) return;
    // The second pair compares the local side with itself, so the equal case runs on every decoded
    // input and not only when the fuzzer finds two equal snapshots.
    for (const auto& [a, b] : {std::pair{*local, *cloud}, std::pair{*local, *local}}) {
        const auto diff = models::metadata_field_diff(a, b);
        if (a == b) fuzz::require(diff == models::MetadataFieldDiff{}, "equal sides differ");
        // With local tags x, y and cloud tags y, z, only z may be added and only x removed. A tag
        // missing from the differences is not noticed here.
        for (const auto& tag : diff.tags_added)
            fuzz::require(occurs(b.tags, tag) && !occurs(a.tags, tag), "an added tag is not a cloud tag");
        for (const auto& tag : diff.tags_removed)
            fuzz::require(occurs(a.tags, tag) && !occurs(b.tags, tag), "a removed tag is not a local tag");
        models::MetadataConflict conflict{{}, "s", a, b, 1};
        auto value = conflict.details();
        fuzz::require(value.has_value(), "details failed");
    }
}

using Reader = void (*)(std::string_view);
// The order is part of the input format: the first byte modulo the table size is the index, so 6
// picks the third entry. Reordering or adding entries changes what saved inputs test.
constexpr Reader kReaders[] = {stored_attempts, own_write, stored_conflict, details};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    kReaders[data[0] % std::size(kReaders)](fuzz::text_of(data + 1, size - 1));
    return 0;
}
