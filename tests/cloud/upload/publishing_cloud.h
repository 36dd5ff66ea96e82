// The fake cloud for publishing, beside a real library: an account with a
// personal organization P ("Me", owner), a team T (admin) and a team G
// ("Guild", member); skills with real content below "Revisions"; a signed-in
// CloudAuth and the production clients, trusting the fake's CA.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud/catalog/catalog_http.h"
#include "cloud/cloud_auth.h"
#include "cloud/upload/run_outbox.h"
#include "cloud/upload/upload_http.h"
#include "service/quenmarrow_service.h"
#include "support/committed_content.h"
#include "support/database_fixture.h"
#include "support/fake_cloud.h"
#include "support/fake_cloud_auth.h"
#include "support/library_skill_rows.h"
#include "support/memory_secret_store.h"
#include "support/trusted_ca.h"

namespace quenmarrow::cloud::upload::testing_support {

inline const std::string kPersonal = "org-p";
inline const std::string kTeam = "org-t";
inline const std::string kGuild = "org-g";

class PublishingCloud {
public:
    static constexpr std::string_view kPublisher = "0b7c4a8e-0000-4000-8000-000000000002";

    PublishingCloud(std::string library, std::string sources, std::shared_ptr<service::QuenmarrowService> service)
        : library_(std::move(library)), sources_(std::move(sources)), service_(std::move(service)) {}

    // The account, signed in; a publisher for local edits. Needs a chosen library.
    void open_account() {
        store->refresh_token = "refresh-start";
        fake.issue_refresh_token("refresh-start");
        fake.set_organizations(
            R"({"organizations":[{"id":"org-p","name":"Me","slug":"me","role":"owner","personal":true},)"
            R"({"id":"org-t","name":"Team","slug":"team","role":"admin"},)"
            R"({"id":"org-g","name":"Guild","slug":"guild","role":"member"}]})");
        for (const auto& organization : {kPersonal, kTeam, kGuild}) fake.open_organization(organization);
        sql("INSERT INTO publishers (id, display_name, created_at, updated_at) VALUES ('" + std::string(kPublisher) +
            "', 'Saved', 't', 't')");
    }

    // A skill committed from a folder of SKILL.md and one note; answers its hash.
    std::string committed(const std::string& id, const std::string& title, const std::string& note = "note") {
        return testing::commit_skill(library_, sources_, id, title, note);
    }
    // `id` linked to a skill of T holding its committed revision, both at metadata version 3,
    // with local metadata edits to push.
    std::string linked(const std::string& id, const std::string& slug = "linked") {
        const std::string hash = committed(id, "Linked");
        testing::CloudSkillModel skill;
        skill.slug = slug;
        skill.title = "Linked";
        skill.metadata_version = 3;
        skill.revisions.push_back({testing::random_uuid(), 1, hash});
        const std::string cloud_id = fake.put_skill(kTeam, skill);
        sql("INSERT INTO cloud_links (skill_id, organization_id, organization_name, organization_kind, "
            "cloud_skill_id, slug, cloud_revision_id, cloud_revision_hash, downloaded_hash, cloud_revision_version, "
            "cloud_metadata_version, metadata_dirty) VALUES ('" +
            id + "', 'org-t', 'Team', 'team', '" + cloud_id + "', '" + slug + "', '" + skill.revisions[0].id +
            "', '" + hash + "', '" + hash + "', 1, 3, 1)");
        return hash;
    }
    void queue(const std::string& id, std::optional<std::string> organization = std::nullopt) {
        auto queued = service_->enqueue_cloud_uploads({{id, std::move(organization)}});
        ASSERT_TRUE(queued) << queued.error().message();
        ASSERT_EQ(queued->size(), 1u);
    }
    // A local edit of the title; a linked skill's metadata generation rises.
    void save_title(const std::string& id, const std::string& title) {
        auto saved = testing::save_display_name(*service_, id, title, std::string(kPublisher));
        ASSERT_TRUE(saved) << saved.error().message();
    }

    Result<std::size_t> run(bool retry = false) {
        return run_outbox_with(*auth, service_, catalog_http, upload_http, retry);
    }
    // The row as status|last_error|attempts, or "gone".
    std::string row(const std::string& id) {
        auto found = query("SELECT status, last_error, attempts FROM cloud_outbox WHERE skill_id = '" + id + "'");
        return found.empty() ? "gone" : found.front();
    }
    std::string link(const std::string& id, const std::string& columns) {
        auto found = query("SELECT " + columns + " FROM cloud_links WHERE skill_id = '" + id + "'");
        return found.empty() ? "none" : found.front();
    }
    // "METHOD path" of each write the fake received.
    std::vector<std::string> writes() const {
        std::vector<std::string> seen;
        for (const auto& request : fake.writes()) seen.push_back(request.method + " " + request.path);
        return seen;
    }
    static std::string header(const testing::LoggedRequest& request, const std::string& name) {
        for (const auto& line : request.header_lines) {
            std::string lowered = line.substr(0, name.size() + 1);
            for (auto& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (lowered == name + ":") return line.substr(name.size() + 2);
        }
        return {};
    }
    void sql(const std::string& script) { testing::run_sql_script(testing::library_database(library_), script); }
    std::vector<std::string> query(const std::string& sql) {
        return testing::query_rows(testing::library_database(library_), sql);
    }

    std::shared_ptr<testing::TestCa> ca = std::make_shared<testing::TestCa>();
    testing::TrustedCa trusted{*ca};
    testing::FakeCloud fake{ca};
    std::shared_ptr<testing::MemorySecretStore> store = std::make_shared<testing::MemorySecretStore>();
    std::shared_ptr<CloudAuth> auth =
        std::make_shared<CloudAuth>(testing::fake_cloud_auth(fake, store, std::chrono::seconds(5)));
    catalog::CatalogHttpHandle catalog_http = std::make_shared<catalog::HttpCatalogClient>();
    UploadHttpHandle upload_http = std::make_shared<HttpUploadClient>();

private:
    std::string library_, sources_;
    std::shared_ptr<service::QuenmarrowService> service_;
};

}  // namespace quenmarrow::cloud::upload::testing_support
