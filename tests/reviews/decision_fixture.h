// A downloaded cloud skill after an update from "old" (rev-1, v1) to "new"
// (rev-2, v2): its library copy holds the new revision, one managed copy was
// edited here and left at the old one (the update skipped it and opened its
// local-change review), another copy follows the new revision.
#pragma once

#include <optional>
#include <string>

#include "database/placements.h"
#include "review_fixture.h"
#include "reviews/library_local_changes.h"
#include "reviews/naming_consent.h"
#include "service/forced_placement.h"
#include "service/shared_operations.h"
#include "support/database_fixture.h"

namespace quenmarrow::reviews {

inline const std::string kChanged(kReviewChanged);

// Base for tests that decide a local-change review. SetUp leaves a skill with two copies and no
// review; a test then calls copy_review or library_review to open one, and passes the returned id
// to token_of, details_of or decide. Each helper asks db() afresh, so it sees what the service has
// written in between.
class DecisionFixture : public ReviewFixture {
public:  // case tables arrange through these
    using ReviewFixture::db;
    using ReviewFixture::library_copy;
    using ReviewFixture::root;
    using ReviewFixture::sql;
    using ServiceFixture::service;

    std::string old_hash;
    std::string new_hash;
    fs::path edited;  // p-1
    fs::path second;  // p-2, in the second agent's folder

protected:
    // Builds in dependency order: revisions first, because their hashes go into the rows below,
    // then the skill, its cloud link and the copies. A failed ASSERT here leaves SetUp early, and
    // GoogleTest then skips the test body, so no test runs on a half-built library.
    void SetUp() override {
        ReviewFixture::SetUp();
        old_hash = revision({{"SKILL.md", "---\nname: pdf\n---\nold\n"}});
        new_hash = revision({{"SKILL.md", "---\nname: pdf\n---\nnew\n"}});
        skill("pdf", new_hash);
        // The skill is registered with new_hash, so the older revision gets its row by hand here.
        sql("INSERT INTO skill_revisions (content_hash, skill_id, manifest_json, created_at) VALUES ('" +
            old_hash + "', 'pdf', '{}', 't');");
        // The link sits at rev-2 with rev-1 as its previous revision, and downloaded_hash equals
        // the cloud hash, so the library copy counts as unedited. Both revisions also get an
        // install row, which ties each content hash to its cloud revision id and version.
        sql("INSERT INTO cloud_links (skill_id, organization_id, organization_name, organization_kind, "
            "cloud_skill_id, slug, cloud_revision_id, cloud_revision_hash, cloud_revision_version, "
            "downloaded_hash, previous_revision_hash, previous_revision_id, previous_revision_version) "
            "VALUES "
            "('pdf', 'o', 'O', 'team', 'c', 'pdf', 'rev-2', '" +
            new_hash + "', 2, '" + new_hash + "', '" + old_hash + "', 'rev-1', 1);" +
            "INSERT INTO cloud_revision_installs (skill_id, content_hash, cloud_revision_id, "
            "cloud_revision_version, installed_at) VALUES ('pdf', '" +
            old_hash + "', 'rev-1', 1, 't'), ('pdf', '" + new_hash + "', 'rev-2', 2, 't');");
        edited = placement("p-1", "pdf", old_hash);
        // The other copy in a second agent's folder, under the skill's own folder name.
        const auto codex = folder("agents/codex");
        ASSERT_TRUE(service->configure_agent_folder("codex", codex));
        ASSERT_TRUE(service->confirm_agent_folders());
        second = fs::path(codex) / "pdf";
        // Unlike p-1, which is handed old_hash, this row names no revision.
        sql("INSERT INTO placements (id, skill_id, agent_id, scope, path, mode, created_at, updated_at) "
            "VALUES "
            "('p-2', 'pdf', 'codex', 'global', '" +
            second.native() + "', 'managed_copy', 't', 't');");
        fs::copy(revision_content(root, new_hash), second, fs::copy_options::recursive);
        // Neither revision contains notes.md, so this copy's hash now differs from both old_hash
        // and new_hash.
        testing::write_file(edited / "notes.md", "mine\n");
        // Tests edit copies and watch the seam; no watcher may reconcile meanwhile.
        ASSERT_TRUE(service->clear_runtime_folder_access());
        // Folder access is cleared first and the workers are joined after it, so none is still
        // running when the test body starts.
        ASSERT_TRUE(service->join_retired_watcher_workers());
    }

public:
    std::string hash_of(const fs::path& folder) { return fsops::hash_directory(folder).value().content_hash; }
    // Searches only the copies of "pdf". An unknown id marks the test as failed but does not stop
    // it: the caller goes on with an empty row.
    models::Placement placement_row(const std::string& id) {
        auto database = db();
        auto rows = database::list_placements(database, "pdf").value();
        for (auto& row : rows)
            if (row.id == id) return row;
        ADD_FAILURE() << "no placement " << id;
        return {};
    }
    std::optional<models::ReviewItem> review(const std::string& id) { return db().get_review(id).value(); }
    // Tells two cases apart for assertions: "none" is an open review whose details carry no token,
    // "not open" is an id without a review.
    std::string token_of(const std::string& id) {
        const auto found = review(id);
        return found ? database::review_token(found->details).value_or("none") : "not open";
    }
    json::Value details_of(const std::string& id) {
        const auto found = review(id);
        return found ? found->details : json::Value();
    }
    // Returns the first match, or an empty string. Passing nullopt matches only reviews that
    // belong to no placement, such as one about the library copy.
    std::string review_of(const std::string& kind, const std::optional<std::string>& placement_id) {
        const auto open = db().list_reviews().value();
        for (const auto& each : open)
            if (each.kind == kind && each.placement_id == placement_id) return each.id;
        return "";
    }

    // The copy's review as an update that skipped the edited copy opens it.
    std::string copy_review(const std::string& placement_id = "p-1",
                            const std::optional<std::string>& incoming = std::nullopt) {
        // The row supplies the path, and the local hash is taken from disk at the call, so edits a
        // test made beforehand are part of the review. Pass another revision's hash as `incoming`
        // to simulate a later update reaching the same copy.
        const auto row = placement_row(placement_id);
        const auto to = incoming.value_or(new_hash);
        auto database = db();
        const auto done = service->skip_locally_changed_copy(database, row, revision_content(root, to), to,
                                                             hash_of(row.path), old_hash);
        EXPECT_TRUE(done) << done.error().message();
        return review_of("local_changes", placement_id);
    }
    // The library copy edited here and its review, judged against `fallback`.
    std::string library_review(const std::optional<std::string>& fallback = std::nullopt,
                               const std::optional<service::RevisionCandidate>& candidate = std::nullopt) {
        // The edit must come before local_update_state, which would otherwise describe an
        // unchanged library copy.
        testing::write_file(library_copy("pdf") / "notes.md", "library edit\n");
        auto database = db();
        const auto state = service->local_update_state(root, database, "pdf");
        EXPECT_TRUE(state) << state.error().message();
        const auto opened = service->open_library_local_change(root, database, "pdf", *state,
                                                               fallback.value_or(new_hash), candidate);
        EXPECT_TRUE(opened) << opened.error().message();
        return opened ? opened->id : "";
    }

    // The decision bound exactly as the cloud sync binds a local change.
    service::ForcedPlacement forced(const std::string& review_id,
                                    const service::ReviewedLocalChange& reviewed) {
        const auto found = review(review_id);
        // Everything but the placement id comes from the verified review. A review without a
        // placement gives an empty id here.
        return service::ForcedPlacement{reviewed.state,
                                        review_id,
                                        found && found->placement_id ? *found->placement_id : "",
                                        reviewed.review_token,
                                        reviewed.local_hash,
                                        reviewed.cloud_revision_hash,
                                        reviewed.library_copy};
    }
    // Reads the current token and verifies it at once, so the decision matches the review as it
    // stands now. To test a stale decision, call this first and change the copy or review
    // afterwards. A refused review fails the test and yields a default ForcedPlacement.
    service::ForcedPlacement decide(const std::string& review_id) {
        auto reviewed = service->verify_local_change_review(review_id, token_of(review_id));
        EXPECT_TRUE(reviewed) << reviewed.error().message();
        return reviewed ? forced(review_id, *reviewed) : service::ForcedPlacement{};
    }

    std::vector<std::string> query(const std::string& text) {
        return testing::query_rows(root / "Library Data/quenmarrow.sqlite", text);
    }
    std::size_t plans_with_status(const std::string& status) {
        return query("SELECT id FROM change_plans WHERE status = '" + status + "'").size();
    }
    // Staging folders named by a UUID, and staging manifest rows.
    std::size_t staging_areas() {
        // Sums two kinds of leftovers, so one staging folder plus one manifest row counts as 2,
        // and 0 means both are gone. A UUID in text form has 36 characters. With the error code, a
        // missing Staging folder gives an empty loop instead of an exception.
        std::size_t count = 0;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(root / "Staging", ec))
            if (entry.path().filename().native().size() == 36) ++count;
        return count + query("SELECT name FROM staging_manifests").size();
    }
};

}  // namespace quenmarrow::reviews
