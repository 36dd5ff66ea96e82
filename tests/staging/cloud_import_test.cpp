// Cloud imports and updates over a real library: downloads staged in real
// staging areas, skills linked with the database's import, and the plans,
// link records and clean-up each preparation leaves behind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "common/uuid.h"
#include "database/cloud_links.h"
#include "reviews/cloud_review_fixture.h"
#include "reviews/naming_consent.h"
#include "service/forced_placement.h"

namespace quenmarrow::reviews {
namespace {

using service::outcome;

// The stored plan derives the pin outcome of each binding; the preparations leave it out.
models::ConfirmReviewedUpdate without_pin(const models::PlanOperation& operation) {
    // Returns a copy of the operation's binding with the pin outcome cleared, so that it can be
    // compared whole with what plain_binding builds. An operation of another type makes std::get
    // throw, which fails the test.
    auto binding = std::get<models::ConfirmReviewedUpdate>(operation);
    binding.pin_outcome.reset();
    return binding;
}

// Compared as the complete message. It covers both a linked skill prepared without a reviewed
// state and one whose state no longer matches.
constexpr std::string_view kStale =
    "The skill or its copies changed after this change was prepared. Nothing was changed; prepare it again.";

// Each test starts with one installed skill, "pdf", that has no cloud link. Tests about linked
// skills call link() themselves, so the missing link is a case of its own.
class CloudImport : public CloudReviewFixture {
protected:
    // Content hash of the installed "pdf" revision. Tests also use it as a hash that does not
    // belong to the candidate files.
    std::string installed;

    // The base set-up has to run first, because the revision and the skill are added to the
    // fixture it prepares.
    void SetUp() override {
        CloudReviewFixture::SetUp();
        installed = revision({{"SKILL.md", "---\nname: pdf\n---\n"}});
        skill("pdf", installed);
    }

    // Built with push_back because a braced list would copy its element. The parameter is taken by
    // value, so a test that passes its own variable keeps the paths and can look at the folder
    // after the call.
    std::vector<staging::StagedCloudSkill> one(staging::StagedCloudSkill staged) {
        std::vector<staging::StagedCloudSkill> list;
        list.push_back(std::move(staged));
        return list;
    }
    // A download of exactly the installed content.
    staging::StagedCloudSkill held(models::CloudImportSource source) {
        // These bytes must stay equal to those in SetUp. If either text changed alone, the hashes
        // would differ and the "held" cases would turn into ordinary commits.
        return stage({{"SKILL.md", "---\nname: pdf\n---\n"}}, std::move(source));
    }
    // The lookup goes by local content hash and the row names the cloud revision, so one hash can
    // move from "rev-1" to "rev-2" without any change on disk.
    std::optional<database::CloudRevisionInstall> install_row(const std::string& hash) {
        return database::cloud_revision_install(db(), "pdf", hash).value();
    }
};

// "pdf" is installed but not linked, so the download is treated as a new skill: there is no
// binding in front of the commit and no reviewed state is needed.
TEST_F(CloudImport, UnlinkedSkillIsOneProvisionalCommit) {
    auto staged = stage(kCandidateFiles);
    auto plan = service->prepare_cloud_import(one(staged), {});
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(plan->kind, "import");
    EXPECT_EQ(plan->status, models::ChangePlanStatus::Prepared);
    ASSERT_EQ(plan->operations.size(), 1u);
    const auto& commit = std::get<models::CommitImport>(plan->operations[0]);
    // The new skill's id is a generated UUID and not the existing "pdf", although that skill is
    // already in the library.
    EXPECT_TRUE(commit.provisional_identity);
    EXPECT_TRUE(common::is_uuid_text(commit.skill_id));
    EXPECT_EQ(commit.source_path, "cloud:org-1/cs-1");
    EXPECT_EQ(commit.cloud, staged.source);
    EXPECT_EQ(commit.title, "PDF Tools");
    EXPECT_EQ(commit.description, "Reads PDFs");
    EXPECT_EQ(commit.publisher_name, "Acme");
    EXPECT_EQ(commit.content_hash, staged.manifest.content_hash);
    EXPECT_EQ(commit.staged_content, staged.content_path.native());
    EXPECT_EQ(commit.file_count, 2u);
    // The plan is stored and its commit names the staged folder by path, so the folder has to
    // outlive the preparation.
    EXPECT_TRUE(db().get_plan(plan->id).value());
    EXPECT_TRUE(fs::exists(staged.content_path));
}

// The download has the installed hash, so there is nothing to commit. The preparation settles the
// link records at once and returns a finished plan without operations.
TEST_F(CloudImport, HeldContentOnlyMovesTheLinkRecords) {
    struct Case {
        const char* name;
        bool chosen, current_target;
        // The pin set on the link before the call; nullopt means the link follows new revisions.
        std::optional<std::string> pin_before;
        // Version of the incoming "rev-2". It decides only the automatic cases here, since a
        // chosen revision is taken in any event.
        std::optional<std::int64_t> version;
        std::string expect_revision;  // the link's cloud revision afterwards
        std::optional<std::string> expect_pin;
        bool expect_install;  // an install row for rev-2
    };
    // The first row pins "rev-2", because a chosen revision that is not the current target must be
    // held. The second clears the old "rev-1" pin, because the choice is the current target. The
    // third stays at "rev-1" since version 0 is older than the linked one. The fourth stays
    // although version 5 is newer, because the pin holds the link.
    const Case cases[] = {
        {"chosen, not current", true, false, std::nullopt, 2, "rev-2", "rev-2", true},
        {"chosen and current", true, true, "rev-1", 2, "rev-2", std::nullopt, true},
        {"automatic, older version", false, false, std::nullopt, 0, "rev-1", std::nullopt, false},
        {"automatic, pinned link", false, false, "rev-1", 5, "rev-1", "rev-1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one database, so both tables are emptied first. Otherwise the "rev-2"
        // rows of the first case would still be there when the later ones expect "rev-1".
        sql("DELETE FROM cloud_links; DELETE FROM cloud_revision_installs;");
        link("pdf", installed);
        {
            // The block ends this handle's life before the service is asked to prepare anything.
            auto database = db();
            ASSERT_TRUE(database::set_pinned_cloud_revision(database, "pdf", c.pin_before));
        }
        // Starts as an automatic download of "rev-2"; the two flags below turn it into a user's
        // choice or the current target.
        auto source = cloud_source("rev-2", c.version);
        source.chosen_revision = c.chosen;
        source.current_target = c.current_target;
        auto staged = held(source);
        auto plan = service->prepare_cloud_import(one(staged), {{"pdf", state("pdf")}});
        ASSERT_TRUE(plan) << plan.error().message();
        EXPECT_EQ(plan->status, models::ChangePlanStatus::Completed);
        EXPECT_EQ(plan->kind, "import");
        EXPECT_TRUE(plan->operations.empty());
        // The finished plan goes back to the caller but is not stored, unlike the empty update in
        // EmptyListIsStoredCompleted. The download has no further use and is discarded.
        EXPECT_FALSE(db().get_plan(plan->id).value());
        EXPECT_TRUE(staged_gone(staged));
        const auto after = link_of("pdf").value();
        // The hash is the same in all four cases, since only the revision it stands for can move.
        EXPECT_EQ(after.cloud_revision_hash, installed);
        EXPECT_EQ(after.pinned_revision_id, c.expect_pin);
        const auto row = install_row(installed);
        ASSERT_TRUE(row);
        // A row exists even where nothing was installed: it is then the one that link() made for
        // "rev-1".
        EXPECT_EQ(row->cloud_revision_id, c.expect_install ? "rev-2" : "rev-1");
        EXPECT_EQ(database::installed_cloud_pointer(db(), "org-1", "cs-1").value()->cloud_revision_id,
                  c.expect_revision);
    }
}

// Three attempts on a linked skill: with a current state, with none, and with one that has gone
// out of date. The last two are refused with the same message and lose their download.
TEST_F(CloudImport, LinkedSkillNeedsTheReviewedState) {
    link("pdf", installed);
    auto differs = stage(kCandidateFiles, cloud_source());
    // Taken before the call, because the binding must carry exactly the state that was reviewed.
    const auto reviewed = state("pdf");
    auto plan = service->prepare_cloud_import(one(differs), {{"pdf", reviewed}});
    ASSERT_TRUE(plan) << plan.error().message();
    // The binding stands before the commit it guards.
    ASSERT_EQ(plan->operations.size(), 2u);
    EXPECT_EQ(without_pin(plan->operations[0]),
              plain_binding("pdf", differs.source, differs.manifest.content_hash, reviewed));
    const auto& commit = std::get<models::CommitImport>(plan->operations[1]);
    EXPECT_EQ(commit.skill_id, "pdf");
    // A linked skill keeps its own id, so no provisional one is made up.
    EXPECT_FALSE(commit.provisional_identity);

    // Staged anew, because the first folder now belongs to the prepared plan.
    auto without = stage(kCandidateFiles, cloud_source());
    EXPECT_EQ(outcome(service->prepare_cloud_import(one(without), {})), kStale);
    EXPECT_TRUE(staged_gone(without));

    // Held content whose skill changed since the state was taken.
    auto seen = state("pdf");
    // Changes the library copy after the state was taken. Matching content is no excuse: even a
    // download that would only move link records is refused once the skill differs from what was
    // reviewed.
    testing::write_file(library_copy("pdf") / "extra.md", "edit");
    auto stale = held(cloud_source());
    EXPECT_EQ(outcome(service->prepare_cloud_import(one(stale), {{"pdf", seen}})), kStale);
    EXPECT_TRUE(staged_gone(stale));
}

// The preparations do not rely on the caller's description of a download. They look at the path,
// the files and the hash again, and they delete only folders whose path was accepted.
TEST_F(CloudImport, StagedFoldersAreCheckedAgain) {
    const std::string invalid = "Plan contains an invalid staging path";
    // Builds the staged skill by hand with a true manifest of a valid skill, so that the location
    // of the folder is what gets refused.
    auto make = [&](const fs::path& content) {
        fs::create_directories(content);
        testing::write_file(content / "SKILL.md", "---\nname: pdf\n---\n");
        staging::StagedCloudSkill staged;
        staged.source = cloud_source();
        staged.content_path = content;
        staged.manifest = fsops::hash_directory(content).value();
        return staged;
    };
    // The shape is right, a UUID folder inside a "Staging" folder, but it lies outside this
    // library.
    const fs::path other = folder("other/Staging/0b7a9c64-2f0e-4d3a-9a51-6a2f4c1e8d90");
    // Each row places the content somewhere a staging area does not put it. The last folder has
    // the same UUID as `other`, written in capitals.
    const struct {
        const char* name;
        fs::path content;
    } paths[] = {
        {"straight in Staging", root / "Staging" / "content"},
        {"in Quarantine", root / "Staging" / "Quarantine" / "content"},
        {"another library", other / "content"},
        {"not a version-4 UUID", root / "Staging" / "0B7A9C64-2F0E-4D3A-9A51-6A2F4C1E8D90" / "content"},
    };
    for (const auto& p : paths) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(outcome(service->prepare_cloud_import(one(make(p.content)), {})), invalid);
        // A folder at a refused path is left alone, since it may belong to something else. This is
        // the opposite of the two refusals below, where the path is good and the folder goes.
        EXPECT_TRUE(fs::exists(p.content / "SKILL.md"));
    }

    auto no_skill = stage({{"README.md", "x"}});
    EXPECT_EQ(outcome(service->prepare_cloud_import(one(no_skill), {})), "A skill must contain SKILL.md");
    EXPECT_TRUE(staged_gone(no_skill));
    auto wrong = stage(kCandidateFiles);
    // The files are fine, but the manifest now claims the installed hash, so hashing the folder
    // again must disagree. The skill has no link either, and still the verification message comes
    // back, which shows that this check runs before the one for a link.
    wrong.manifest.content_hash = installed;
    EXPECT_EQ(outcome(service->prepare_cloud_update(one(wrong), std::nullopt, {})),
              "Cloud skill download failed verification after staging");
    EXPECT_TRUE(staged_gone(wrong));
}

// One bad download fails the list as a whole, and the good ones before it are discarded too. What
// stays are the link records already moved for the first, because they describe content that is in
// fact installed.
TEST_F(CloudImport, FailureDiscardsEveryFolderAndKeepsReconcileRows) {
    link("pdf", installed);
    auto source = cloud_source("rev-2", 2);
    // As a chosen revision it also sets the pin, which gives the test a second record to look for.
    source.chosen_revision = true;
    std::vector<staging::StagedCloudSkill> list;
    list.push_back(held(source));
    list.push_back(stage(kCandidateFiles, cloud_source("rev-7", 7, "cs-2")));
    // Placed last, so that the first download has already been settled when this one fails.
    list.push_back(stage({{"README.md", "no skill"}}, cloud_source("rev-8", 8, "cs-3")));
    // Copies the descriptions, not the folders. The list is moved into the call, and the paths are
    // needed afterwards.
    const auto copy = list;
    EXPECT_EQ(outcome(service->prepare_cloud_import(std::move(list), {{"pdf", state("pdf")}})),
              "A skill must contain SKILL.md");
    for (const auto& staged : copy) EXPECT_TRUE(staged_gone(staged));
    EXPECT_EQ(install_row(installed)->cloud_revision_id, "rev-2");
    EXPECT_EQ(link_of("pdf")->pinned_revision_id, "rev-2");
}

// With no library there is no staging root to judge the folder by, so both calls refuse and delete
// nothing. That is why the second can use the same download as the first.
TEST_F(CloudImport, WithoutALibraryTheFoldersStay) {
    auto staged = stage(kCandidateFiles);
    auto other = service::QuenmarrowService::create(dir / "elsewhere/settings.json", manager);
    EXPECT_EQ(outcome(other->prepare_cloud_import(one(staged), {})), "Choose a Quenmarrow Library first");
    EXPECT_EQ(outcome(other->prepare_cloud_update(one(staged), std::nullopt, {})),
              "Choose a Quenmarrow Library first");
    EXPECT_FALSE(staged_gone(staged));
}

// Builds on the installed "pdf" of CloudImport and adds open reviews and decisions to force an
// update.
class CloudUpdate : public CloudImport {
protected:
    // Hashes the folder on disk, so it has to be called after `renamed` is staged and before a
    // refused preparation discards it.
    std::string renamed_hash() { return fsops::hash_directory(renamed.content_path).value().content_hash; }
    staging::StagedCloudSkill renamed;

    // An open update review of the skill; its id and token.
    std::pair<std::string, std::string> update_review() {
        // The review is looked up again by its kind, and its token is read from the stored
        // details, since both are needed to make a decision.
        auto database = db();
        EXPECT_TRUE(database.open_review("update_review", std::string("pdf"), std::nullopt,
                                         json::Value{{"skillId", "pdf"}}, "t"));
        const auto items = database.list_reviews().value();
        for (const auto& item : items)
            if (item.kind == "update_review")
                return {item.id, database::review_token(item.details).value_or("")};
        // An empty id and token match no review, so the test that uses them fails in its own
        // checks.
        return {};
    }
    // Reads the skill's state at the time of the call, so later edits to the skill make the
    // decision stale. The expected cloud hash is left for the test to set.
    service::ForcedPlacement forced(const std::pair<std::string, std::string>& review) {
        service::ForcedPlacement decision;
        decision.state = state("pdf");
        decision.review_id = review.first;
        decision.review_token = review.second;
        return decision;
    }
};

// Operations are grouped by skill in the order of the downloads, and within a skill the binding
// comes first, then the commit, then its placements.
TEST_F(CloudUpdate, OrdersEachSkillsOperations) {
    link("pdf", installed);
    placement("p-1", "pdf", installed);
    const auto edited = placement("p-2", "pdf", installed, "pdf-tools");
    // The extra file makes "p-2" differ from the installed revision. A refresh would overwrite the
    // user's edit, so only "p-1" may get one.
    testing::write_file(edited / "mine.md", "mine");
    const auto other_hash = revision({{"SKILL.md", "---\nname: docx\n---\n"}});
    skill("docx", other_hash, "Docx");
    link("docx", other_hash, cloud_source("rev-1", 1, "cs-2"));

    std::vector<staging::StagedCloudSkill> list;
    list.push_back(stage(kCandidateFiles));
    list.push_back(stage({{"SKILL.md", "---\nname: docx\n---\nv2\n"}}, cloud_source("rev-5", 5, "cs-2")));
    const auto copy = list;
    // Taken after the placements and the edit, so that these are part of the reviewed state.
    const service::ReviewedStates reviewed = {{"pdf", state("pdf")}, {"docx", state("docx")}};
    auto plan = service->prepare_cloud_update(std::move(list), std::nullopt, reviewed);
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(plan->kind, "cloud_update");
    EXPECT_EQ(plan->status, models::ChangePlanStatus::Prepared);
    std::vector<std::string> shape;
    for (const auto& operation : plan->operations)
        std::visit(
            [&](const auto& op) {
                using Op = std::decay_t<decltype(op)>;
                // A type not listed becomes "other" and shows up as a wrong shape instead of
                // passing unseen.
                std::string kind = std::is_same_v<Op, models::ConfirmReviewedUpdate> ? "bind"
                                   : std::is_same_v<Op, models::CommitImport>        ? "commit"
                                   : std::is_same_v<Op, models::RefreshPlacement>    ? "refresh"
                                                                                     : "other";
                shape.push_back(kind + ":" + op.skill_id);
            },
            operation);
    // "docx" has no placement and therefore no refresh.
    EXPECT_EQ(shape, (std::vector<std::string>{"bind:pdf", "commit:pdf", "refresh:pdf", "bind:docx",
                                               "commit:docx"}));
    EXPECT_EQ(without_pin(plan->operations[0]),
              plain_binding("pdf", copy[0].source, copy[0].manifest.content_hash, reviewed.at("pdf")));
    EXPECT_FALSE(std::get<models::CommitImport>(plan->operations[1]).provisional_identity);
    EXPECT_EQ(std::get<models::RefreshPlacement>(plan->operations[2]).placement_id, "p-1");
}

// Refusals by the link, by the number of downloads and by the review. Each one discards the
// downloads it was given.
TEST_F(CloudUpdate, RefusalsDiscardTheDownload) {
    auto unlinked = stage(kCandidateFiles);
    EXPECT_EQ(outcome(service->prepare_cloud_update(one(unlinked), std::nullopt, {})),
              "Only downloaded skills can be updated");
    EXPECT_TRUE(staged_gone(unlinked));

    link("pdf", installed);
    const auto review = update_review();
    // A decision covers one download, so an empty list is refused as a changed review, and so are
    // the two downloads below.
    EXPECT_EQ(outcome(service->prepare_cloud_update({}, forced(review), {})), kReviewChanged);
    std::vector<staging::StagedCloudSkill> two;
    two.push_back(stage(kCandidateFiles));
    two.push_back(stage(kCandidateFiles));
    const auto copy = two;
    EXPECT_EQ(outcome(service->prepare_cloud_update(std::move(two), forced(review), {{"pdf", state("pdf")}})),
              kReviewChanged);
    for (const auto& staged : copy) EXPECT_TRUE(staged_gone(staged));

    const struct {
        const char* name;
        // Changes one thing after the decision was made. It returns void, which ASSERT_TRUE needs;
        // a failed assertion leaves only the lambda.
        std::function<void(service::ForcedPlacement&)> spoil;
    } stale[] = {
        {"rotated token",
         [&](service::ForcedPlacement& d) { ASSERT_TRUE(db().rotate_review_token(d.review_id)); }},
        {"resolved review",
         [&](service::ForcedPlacement& d) { ASSERT_TRUE(db().resolve_review(d.review_id, "t")); }},
        {"other cloud hash", [&](service::ForcedPlacement& d) { d.expected_cloud_hash = installed; }},
    };
    for (const auto& s : stale) {
        SCOPED_TRACE(s.name);
        // Asked for in each round, because the round before may have rotated the token or resolved
        // the review.
        auto decision = forced(update_review());
        s.spoil(decision);
        auto staged = stage(kCandidateFiles);
        EXPECT_EQ(outcome(service->prepare_cloud_update(one(staged), decision, {{"pdf", state("pdf")}})),
                  kReviewChanged);
        EXPECT_TRUE(staged_gone(staged));
    }
}

// A forced update that changes the declared name takes two attempts. The first is refused and
// writes the change into the review; the second, with the review's new token, counts as consent.
TEST_F(CloudUpdate, ForcedBindingComesFirstWithTheNameChange) {
    link("pdf", installed);
    auto [id, token] = update_review();
    auto decision = forced({id, token});
    renamed = stage({{"SKILL.md", "---\nname: pdf-tools\n---\n"}});
    // Must match the staged files, or the call would stop at kReviewChanged and not reach the name
    // check.
    decision.expected_cloud_hash = renamed_hash();
    const json::Value shown = {{"candidate", "pdf-tools"}, {"installed", "pdf"}};

    // The first attempt has no consent: the review now shows the change under a new token.
    EXPECT_EQ(outcome(service->prepare_cloud_update(one(renamed), decision, {{"pdf", state("pdf")}})),
              kCloudNameConsent);
    EXPECT_TRUE(staged_gone(renamed));
    const auto refreshed = db().get_review(id).value().value();
    EXPECT_EQ(refreshed.details.at("declaredName"), shown);
    const auto new_token = database::review_token(refreshed.details).value();
    // The old token was given for a review that did not show the name change, so it must not count
    // as consent to it.
    EXPECT_NE(new_token, token);

    decision.review_token = new_token;
    // The refusal discarded the first folder. The same bytes are staged again, so the expected
    // hash still holds.
    renamed = stage({{"SKILL.md", "---\nname: pdf-tools\n---\n"}});
    auto plan = service->prepare_cloud_update(one(renamed), decision, {{"pdf", state("pdf")}});
    ASSERT_TRUE(plan) << plan.error().message();
    ASSERT_EQ(plan->operations.size(), 3u);
    const models::DeclaredNameChange change{"pdf", "pdf-tools"};
    // The forced binding alone carries the review's id and token. The ordinary one after it
    // repeats the name change but names no review.
    const auto& first = std::get<models::ConfirmReviewedUpdate>(plan->operations[0]);
    EXPECT_EQ(first.review_id, id);
    EXPECT_EQ(first.review_token, new_token);
    EXPECT_EQ(first.candidate_revision_id, "rev-2");
    EXPECT_EQ(first.candidate_version, 2);
    EXPECT_EQ(first.declared_name, change);
    EXPECT_EQ(std::get<models::ConfirmReviewedUpdate>(plan->operations[1]).declared_name, change);
    EXPECT_FALSE(std::get<models::ConfirmReviewedUpdate>(plan->operations[1]).review_id);
}

// Neither side yields a name: the installed folder is gone and the candidate has no front matter.
// Without two names there is no change to consent to, so the first attempt succeeds.
TEST_F(CloudUpdate, NoNameChangeWithoutTheInstalledFolderAndANamelessCandidate) {
    link("pdf", installed);
    fs::remove_all(revision_content(root, installed));
    auto [id, token] = update_review();
    auto staged = stage({{"SKILL.md", "no front matter\n"}});
    auto plan = service->prepare_cloud_update(one(staged), forced({id, token}), {{"pdf", state("pdf")}});
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_FALSE(std::get<models::ConfirmReviewedUpdate>(plan->operations[0]).declared_name);
    // An unchanged token shows that the review was not rewritten to ask for consent.
    EXPECT_EQ(database::review_token(db().get_review(id).value()->details), token);
}

// Unlike the import of held content, an update with nothing to do is still stored, already
// completed.
TEST_F(CloudUpdate, EmptyListIsStoredCompleted) {
    auto plan = service->prepare_cloud_update({}, std::nullopt, {});
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(plan->kind, "cloud_update");
    EXPECT_EQ(plan->status, models::ChangePlanStatus::Completed);
    EXPECT_EQ(db().get_plan(plan->id).value()->status, models::ChangePlanStatus::Completed);
}

// One gate exists for each pair of organisation and skill ids, and asking again returns the same
// one. Installs of one skill thus wait for each other while others go on.
TEST_F(CloudImport, InstallGates) {
    auto gate = service->cloud_install_gate("org-1", "cs-1");
    EXPECT_EQ(gate, service->cloud_install_gate("org-1", "cs-1"));
    EXPECT_EQ(gate->waiting.load(), 0u);
    EXPECT_NE(gate, service->cloud_install_gate("org-2", "cs-1"));
    EXPECT_NE(gate, service->cloud_install_gate("org-1", "cs-2"));
    // The key keeps the two ids apart: "a" + "bc" is not "ab" + "c".
    EXPECT_NE(service->cloud_install_gate("a", "bc"), service->cloud_install_gate("ab", "c"));

    // Held here until the other thread has passed, so that any sharing between the gates would
    // show.
    std::unique_lock held(gate->mutex);
    std::atomic<bool> same_locked = false, other_locked = false;
    std::thread same([&] {
        std::lock_guard lock(service->cloud_install_gate("org-1", "cs-1")->mutex);
        same_locked = true;
    });
    std::thread other([&] {
        std::lock_guard lock(service->cloud_install_gate("org-1", "cs-2")->mutex);
        other_locked = true;
    });
    // Joined while the first gate is still locked. If the two gates shared a mutex, this would
    // hang.
    other.join();
    EXPECT_TRUE(other_locked);
    // Gives the blocked thread time to get through if it could. The wait can only miss an error;
    // it cannot make correct code fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(same_locked);
    // Has to come before the join, or the thread would wait for ever for the lock.
    held.unlock();
    same.join();
    EXPECT_TRUE(same_locked);
}

}  // namespace
}  // namespace quenmarrow::reviews
