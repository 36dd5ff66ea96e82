// A library for the cloud outbox and metadata tests: l1 linked to organization
// o1 at metadata generation 3, u1 unlinked, both committed (rows only), and a
// managed-field save that raises a linked skill's generation.
#pragma once

#include <string>

#include "library_fixture.h"

namespace quenmarrow::service {

class CloudFixture : public LibraryFixture {
protected:
    static constexpr std::string_view kPublisher = "0b7c4a8e-0000-4000-8000-000000000001";

    void SetUp() override {
        LibraryFixture::SetUp();
        testing::committed_skill(library, "u1", "Unpublished", "h1");
        testing::committed_skill(library, "l1", "Linked", "h3");
        sql("INSERT INTO cloud_links (skill_id, organization_id, organization_name, organization_kind, "
            "cloud_skill_id, slug, metadata_generation) VALUES ('l1', 'o1', 'Org One', 'team', 'cloud-l1', 'linked', 3);"
            "INSERT INTO publishers (id, display_name, created_at, updated_at) VALUES ('p', 'P', 't', 't'), ('" +
            std::string(kPublisher) + "', 'Saved', 't', 't')");
    }
    void sql(const std::string& script) { testing::run_sql_script(testing::library_database(library), script); }
    std::string one(const std::string& query) {
        auto found = rows(query);
        EXPECT_EQ(found.size(), 1u) << query;
        return found.empty() ? std::string() : found.front();
    }
    std::vector<std::string> dump() { return testing::dump_tables(testing::library_database(library)); }
    // A save of the display name, a managed field.
    Result<models::SkillCatalogMetadata> save_name(const std::string& skill_id, const std::string& name) {
        return testing::save_display_name(*service, skill_id, name, std::string(kPublisher));
    }
};

}  // namespace quenmarrow::service
