// Every record reader, from JSON text and from a parsed value: the first byte
// picks the record, the rest is its input. A record read either way is
// written and read back equal, and its direct text is the ordered value's; a
// record read straight from the text equals the one read through its tree.
#include <array>
#include <functional>

#include "fuzz_support.h"
#include "models/catalog.h"
#include "models/change_plan.h"
#include "models/cloud_import_source.h"
#include "models/cloud_links.h"
#include "models/cloud_metadata.h"
#include "models/path_snapshot.h"
#include "models/plan_operation_parts.h"
#include "models/reviews.h"
#include "models/settings.h"
#include "models/swap_record.h"
#include "models/transaction_records.h"
#include "models/update_consent.h"

using namespace quenmarrow;

namespace {

template <class T>
void round_trip(const T& record) {
    std::string text = json::write_text(record);
    fuzz::require(text == json::write_record_compact(json::to_ordered(record)),
                  "the direct writer and the ordered value disagree");
    auto again = json::read_text<T>(text);
    fuzz::require(again.has_value(), "a written record cannot be read back");
    fuzz::require(*again == record, "a written record reads back different");
}

// Straight from the text or through the buffered value: one value, or none.
template <class T>
void read_directly_alike(std::string_view text) {
    auto direct = json::read_text_directly<T>(text);
    auto buffered = json::read_text_buffered<T>(text);
    if (direct) fuzz::require(buffered && *buffered == *direct, "the direct read gave another value");
}

template <class T>
void read_both_ways(std::string_view text) {
    read_directly_alike<T>(text);
    if (auto from_text = json::read_text<T>(text)) round_trip(*from_text);
    if (auto value = json::parse_value(text))
        if (auto from_value = json::read_value<T>(*value)) round_trip(*from_value);
}

using Reader = void (*)(std::string_view);
constexpr std::array<Reader, 34> kReaders = {
    read_both_ways<models::PublisherInput>,      read_both_ways<models::PackInput>,
    read_both_ways<models::SkillMetadataInput>,  read_both_ways<models::ReorderPacksInput>,
    read_both_ways<models::MatchSkillInput>,     read_both_ways<models::CloudImportSource>,
    read_both_ways<models::CloudImportPack>,     read_both_ways<models::CloudImportPublisher>,
    read_both_ways<models::OrganizationKind>,    read_both_ways<models::OrganizationRole>,
    read_both_ways<models::LocalChangeChoice>,   read_both_ways<models::CloudUpdateSelection>,
    read_both_ways<models::PlanOperation>,       read_both_ways<models::PlacementMode>,
    read_both_ways<models::PathPrecondition>,    read_both_ways<models::PinOutcome>,
    read_both_ways<models::DeclaredNameChange>,  read_both_ways<models::PlacementTarget>,
    read_both_ways<models::LocalUpdateState>,    read_both_ways<models::UpdateDestination>,
    read_both_ways<models::CloudRestoreTarget>,  read_both_ways<models::RestoreCopy>,
    read_both_ways<models::ProjectFolderAccess>, read_both_ways<models::PathSnapshot>,
    read_both_ways<models::RecoveryJournal>,     read_both_ways<models::AppliedMarker>,
    read_both_ways<models::SwapRecord>,          read_both_ways<models::UpdateConsent>,
    read_both_ways<models::MetadataSnapshot>,    read_both_ways<models::MetadataAttempt>,
    read_both_ways<models::CloudMetadataUpdate>, read_both_ways<models::MetadataFieldDiff>,
    read_both_ways<models::MetadataConflictDetails>, read_both_ways<models::StoredMetadataConflict>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    kReaders[data[0] % kReaders.size()](fuzz::text_of(data + 1, size - 1));
    return 0;
}
