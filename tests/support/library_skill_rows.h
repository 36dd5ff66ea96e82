// Library rows for tests: a skill with a committed revision
// (the row only, no content on disk), a discovered skill without one, a cloud
// link, and the queue's rows as text.
#pragma once

#include <string>
#include <vector>

#include "database/skills.h"
#include "service/quenmarrow_service.h"
#include "service/shared_operations.h"
#include "support/database_fixture.h"

namespace quenmarrow::testing {

// The helpers here that run plain SQL open this file directly; the others hand the library folder
// to LibraryDatabase::open.
inline std::string library_database(const std::string& library) {
    return library + "/Library Data/quenmarrow.sqlite";
}

// An ASSERT that fails here returns from this helper only, so the calling test runs on without the
// row unless it checks for a fatal failure itself. The same holds for discovered_skill.
inline void committed_skill(const std::string& library, const std::string& id, const std::string& title,
                            const std::string& hash) {
    auto db = database::LibraryDatabase::open(library);
    ASSERT_TRUE(db) << db.error().message();
    // The fields are given by position, so their order has to follow the record's declaration. The
    // hash is stored as passed in, with no content behind it.
    auto committed = database::commit_revision(
        *db, {id, title, std::nullopt, "Publisher", hash, "{}", service::now(), 1, 1});
    ASSERT_TRUE(committed) << committed.error().message();
}

inline void discovered_skill(const std::string& library, const std::string& id, const std::string& title) {
    auto db = database::LibraryDatabase::open(library);
    ASSERT_TRUE(db) << db.error().message();
    // Fields not set here keep the defaults of ObservedSkill.
    database::ObservedSkill skill;
    skill.id = id;
    skill.title = title;
    skill.publisher_name = "Publisher";
    skill.source_kind = "global";
    skill.publisher_evidence = json::Value::object();
    skill.now = service::now();
    ASSERT_TRUE(database::upsert_observed_skill(*db, skill));
}

inline void cloud_link(const std::string& library, const std::string& id, const std::string& organization,
                       const std::string& slug) {
    // The organization's name and kind are the same in each row, and the cloud id is derived from
    // the local one: id "a" gives cloud_skill_id "cloud-a".
    run_sql_script(
        library_database(library),
        "INSERT INTO cloud_links (skill_id, organization_id, organization_name, organization_kind, "
        "cloud_skill_id, slug) VALUES ('" +
            id + "', '" + organization + "', 'Org', 'team', 'cloud-" + id + "', '" + slug + "')");
}

// A save of the display name, a managed field: a linked skill's metadata generation rises.
inline Result<models::SkillCatalogMetadata> save_display_name(service::QuenmarrowService& service,
                                                              const std::string& skill_id, const std::string& name,
                                                              const std::string& publisher_id) {
    // Only these three fields are filled in; the rest of the input goes to the service with its
    // defaults.
    models::SkillMetadataInput input;
    input.skill_id = skill_id;
    input.display_name = name;
    input.publisher_id = publisher_id;
    return service.save_skill_metadata(input);
}

// skill_id|content_hash|organization_id|slug|status|attempts|last_error, oldest first.
inline std::vector<std::string> outbox_rows(const std::string& library) {
    // The id settles the order of rows created at the same time, so a test can compare the whole
    // list.
    return query_rows(library_database(library),
                      "SELECT skill_id, content_hash, organization_id, slug, status, attempts, last_error "
                      "FROM cloud_outbox ORDER BY created_at, id");
}

// Sorted by skill, so the result doesn't depend on the order in which favorites were queued.
inline std::vector<std::string> favorite_rows(const std::string& library) {
    return query_rows(library_database(library),
                      "SELECT skill_id, favorite, generation FROM cloud_favorite_outbox ORDER BY skill_id");
}

}  // namespace quenmarrow::testing
