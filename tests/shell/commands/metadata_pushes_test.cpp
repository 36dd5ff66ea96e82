// Which cloud pushes a metadata save queues: field by field, absent differs
// from present, lists element by element, the time stamps and id ignored.
#include "shell/metadata_pushes.h"

#include <gtest/gtest.h>

#include <functional>

namespace quenmarrow::shell {
namespace {

using models::SkillCatalogMetadata;

// Each case changes a fresh copy of one base record, and metadata_pushes compares the base with
// that copy. The second expected flag follows the favorite field and the first follows the other
// compared fields, so the two can be set separately or together. A new metadata field needs a case
// here that settles whether it queues a push.
SkillCatalogMetadata base() {
    SkillCatalogMetadata m;
    m.skill_id = "alpha";
    m.display_name = "Alpha";
    m.publisher_id = "p";
    m.pack_ids = {"a", "b"};
    m.tags = {"pdf"};
    return m;
}

TEST(MetadataPushes, EachChangeQueuesWhatTheCloudSees) {
    struct Case {
        const char* label;
        std::function<void(SkillCatalogMetadata&)> change;
        MetadataPushes expected;
    };
    const Case cases[] = {
        {"nothing", [](SkillCatalogMetadata&) {}, {false, false}},
        {"time stamps and id",
         [](SkillCatalogMetadata& m) {
             // The provenance is ignored as well. A differing skill_id queues nothing either, so
             // the comparison does not notice records of two different skills.
             m.created_at = "later";
             m.updated_at = "later";
             m.skill_id = "other";
             m.provenance = models::CatalogProvenance::Bundled;
         },
         {false, false}},
        {"favourite only", [](SkillCatalogMetadata& m) { m.favorite = true; }, {false, true}},
        {"name", [](SkillCatalogMetadata& m) { m.display_name = "Alpha "; }, {true, false}},
        {"absent to empty", [](SkillCatalogMetadata& m) { m.notes = ""; }, {true, false}},
        {"pack order",
         [](SkillCatalogMetadata& m) {
             // The same two packs in another order count as a change, so a caller that reorders a
             // list queues a push.
             m.pack_ids = {"b", "a"};
         },
         {true, false}},
        {"primary pack", [](SkillCatalogMetadata& m) { m.primary_pack_id = "a"; }, {true, false}},
        {"tags and favourite",
         [](SkillCatalogMetadata& m) {
             m.tags.push_back("x");
             m.favorite = true;
         },
         {true, true}},
        {"compatible agents",
         [](SkillCatalogMetadata& m) { m.compatible_agents = {"claude"}; },
         {true, false}},
    };
    for (const Case& c : cases) {
        SkillCatalogMetadata saved = base();
        c.change(saved);
        EXPECT_EQ(metadata_pushes(base(), saved), c.expected) << c.label;
    }
    // The favorite flag is never set in base(), so the second push comes from the missing earlier
    // record and not from a favourite.
    EXPECT_EQ(metadata_pushes(std::nullopt, base()), (MetadataPushes{true, true})) << "no earlier metadata";
}

}  // namespace
}  // namespace quenmarrow::shell
