// Cloud skill "s" installed at r1 (version 3) with one managed copy, on the
// real service over the fake cloud. The catalog lists "s" under the slug
// "s-slug", so a revisions lookup by slug is told apart from one by id.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cloud/sync/automatic_install.h"
#include "cloud/sync_service/review_decision_fixture.h"

namespace quenmarrow::cloud::sync::testing_support {

inline constexpr const char* kSlug = "s-slug";

class AutomaticInstallFixture : public ReviewDecisionFixture {
public:
    // Tables of cases reach the scene through these.
    using FakeCatalog::fake;
    using LibraryFixture::library;
    using LibraryFixture::rows;
    using LibraryFixture::service;
    using ReviewDecisionFixture::copy;
    using ReviewDecisionFixture::hash_of;
    using ReviewDecisionFixture::library_copy;
    using ReviewDecisionFixture::pin;
    using ReviewDecisionFixture::r1;
    using ReviewDecisionFixture::r2;
    using ReviewDecisionFixture::review_id;
    using ReviewDecisionFixture::revision_of;
    using ReviewDecisionFixture::sql;
    using ReviewDecisionFixture::sync;

    void SetUp() override {
        current_version = 3;
        ReviewDecisionFixture::SetUp();
        if (HasFatalFailure()) return;
        offer_at(r2, 6);
    }

    // The catalog's current revision of "s" at `version` (0: none, which the device reads as no version).
    void offer_at(const Published& current, int version) {
        current_version = version;
        skills["org-a"].clear();
        add_skill("org-a", "s", "A title", current, std::string(R"(,"slug":")") + kSlug + "\"");
    }
    // The revisions route of "s", in order; a revision without a version is written with null.
    void list_revisions(const std::vector<std::pair<Published, std::optional<int>>>& revisions) {
        std::string body = R"({"revisions":[)";
        for (std::size_t i = 0; i < revisions.size(); ++i) {
            const auto& [published, version] = revisions[i];
            body += std::string(i ? "," : "") + R"({"id":")" + published.revision_id +
                    R"(","skillId":"s","organizationId":"org-a","version":)" +
                    (version ? std::to_string(*version) : "null") + R"(,"contentHash":")" + published.hash +
                    R"("})";
        }
        // The fake answers with the first list set for a skill: one list per scene.
        EXPECT_FALSE(revisions_listed) << "the revisions of \"s\" were listed already";
        revisions_listed = true;
        fake.set_revisions("org-a", "s", kSlug, body + "]}");
    }

    AutomaticInstallRequest request_for(const Published& revision) const {
        return {"org-a", "s", revision.revision_id, revision.hash};
    }
    // One install with a catalog loaded before it; `requests_made` counts its own catalog, revisions
    // and bundle requests. Without a list of its own, the revisions are r1 at 3 and r2 at 6.
    Result<models::AutomaticInstallOutcome> install(const AutomaticInstallRequest& request) {
        if (!revisions_listed) list_revisions({{r1, 3}, {r2, 6}});
        const auto catalog = loaded();
        const auto gate = sync.cloud_install_gate("org-a", "s");
        const auto before = fake.catalog_requests();
        auto outcome = automatic_install_with(sync, catalog_http, *bundle_http, catalog, *gate, request);
        requests_made = fake.catalog_requests() - before;
        return outcome;
    }

    // Staging areas (named by a UUID), not the folders of the journals.
    std::size_t areas_on_disk() const {
        const auto staging = fs::path(library) / "Staging";
        if (!fs::exists(staging)) return 0;
        std::size_t count = 0;
        for (const auto& entry : fs::directory_iterator(staging))
            if (entry.path().filename().native().size() == 36) ++count;
        return count;
    }
    bool marked() {
        auto updating = service->updating_skills().lock();
        return !updating || !(*updating)->empty();
    }
    bool gate_free() {
        const auto gate = sync.cloud_install_gate("org-a", "s");
        if (!gate->mutex.try_lock()) return false;
        gate->mutex.unlock();
        return gate->waiting == 0;
    }
    std::vector<std::string> plan_statuses() {
        return rows("SELECT status FROM change_plans WHERE kind = 'cloud_update' ORDER BY created_at");
    }
    void expect_copies_at(const std::string& hash) {
        EXPECT_EQ(hash_of(library_copy()), hash);
        EXPECT_EQ(hash_of(copy), hash);
    }

    std::size_t requests_made = 0;
    bool revisions_listed = false;
};

}  // namespace quenmarrow::cloud::sync::testing_support
