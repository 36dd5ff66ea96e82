// Outside input of the catalog: the three answer bodies. Any bytes decode to
// Unavailable or to bodies whose normalised values keep their limits, and the
// library view built from them never fails; a body read straight from the text
// equals the one read through its tree.
#include <memory>

#include "cloud/catalog/get_json.h"
#include "cloud/catalog/library_view.h"
#include "cloud/catalog/normalise.h"
#include "common/utf8.h"
#include "fuzz_support.h"

using namespace quenmarrow;
using namespace quenmarrow::cloud::catalog;

namespace {

// Feeds the same fuzzed bytes to the decoders of organizations, skills and revisions, with an
// in-memory transport standing in for the network. Each body type is first read in two ways that
// must agree, then fetched through the normal request path. Lists that decode go on to the
// normalising functions, and the skills also to the library view, where limits and counts are
// checked. Bytes that do not decode are no finding.
class BytesHttp final : public CatalogHttp {
public:
    explicit BytesHttp(std::string_view bytes) : bytes_(bytes) {}
    CatalogResult<std::string> get_bearer(std::string_view, std::string_view,
                                          std::chrono::milliseconds) const override {
        // Address, token and timeout are ignored, so every request gets the whole input. The view
        // is copied into the answer, and the fuzzer's buffer outlives this object.
        return std::string(bytes_);
    }

private:
    std::string_view bytes_;
};

void check_skill(const CloudSkill& skill) {
    for (const auto& tag : cloud_tags(skill.tags)) {
        // Tags and notes are limited in Unicode scalars, the artwork key below in bytes, so a tag
        // of 80 two-byte characters passes at 160 bytes.
        fuzz::require(!tag.empty() && common::count_scalars(tag) <= 80, "a tag out of bounds");
        fuzz::require(!has_control_character(tag), "a tag with a control character");
    }
    fuzz::require(cloud_tags(skill.tags).size() <= 50, "more than 50 tags");
    fuzz::require(compatible_agents(skill.sources).size() <= 50, "more than 50 agents");
    if (auto notes = cloud_notes(skill.notes))
        fuzz::require(!notes->empty() && common::count_scalars(*notes) <= 5000, "notes out of bounds");
    if (auto artwork = cloud_artwork(skill.artwork))
        fuzz::require(!artwork->empty() && artwork->size() <= 40, "an artwork key out of bounds");
    if (auto target = target_revision_for_device(skill)) {
        fuzz::require(is_uuid(target->id) && target->id == lower_ascii(target->id),
                      "a target id not lowered");
        // Normalising the hash again must change nothing. A hash that the function refuses would
        // also fail this comparison.
        fuzz::require(content_hash(target->content_hash) == target->content_hash,
                      "a target hash not lowered");
        fuzz::require(!target->version || *target->version > 0, "a target version of 0 or less");
    }
}

// Straight from the text or through the buffered value: one body, or none.
template <class T, class List>
void read_directly_alike(std::string_view text, List T::*list) {
    // The check runs one way: whatever the direct read accepts, the buffered read must accept with
    // an equal list. A direct read that fails proves nothing here, so input accepted only by the
    // buffered read is not reported.
    auto direct = json::read_text_directly<T>(text);
    auto buffered = json::read_text_buffered<T>(text);
    if (direct) fuzz::require(buffered && *buffered.*list == *direct.*list, "the direct read gave another body");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = fuzz::text_of(data, size);
    read_directly_alike(text, &OrganizationListBody::organizations);
    read_directly_alike(text, &SkillListBody::skills);
    read_directly_alike(text, &RevisionListBody::revisions);
    CatalogHttpHandle http = std::make_shared<BytesHttp>(text);
    if (auto organizations = get_json<OrganizationListBody>(http, "https://api.test/x", "t"))
        for (const auto& each : organizations->organizations)
            if (auto id = organization_id(each.id))
                fuzz::require(*id == each.id, "an organization id changed");
    if (auto skills = get_json<SkillListBody>(http, "https://api.test/x", "t")) {
        for (const auto& skill : skills->skills) check_skill(skill);
        CloudOrganization organization{"o", "O", "o", models::OrganizationKind::Team,
                                       models::OrganizationRole::Member};
        // All decoded skills go under one made-up organization, so the view can be compared with a
        // single input count. It may drop skills, but must not add any.
        OrganizationCatalog catalog{
            "https://api.test", "t", {OrganizationSkills{organization, skills->skills}}};
        auto state = library_from_catalog(catalog, {});
        fuzz::require(state.skills.size() <= skills->skills.size(), "the view grew skills");
        for (const auto& summary : state.skills)
            fuzz::require(is_catalog_id(summary.id) && !summary.title.empty(), "an unusable skill was kept");
    }
    if (auto revisions = get_json<RevisionListBody>(http, "https://api.test/x", "t"))
        fuzz::require(revisions->revisions.size() <= size, "more revisions than bytes");
    return 0;
}
