// ScriptedDownloadService: the library service calls of the download code,
// scripted per test. Its staging areas are real folders below "Staging" of a
// temporary library, written by a real HeldWriter and recorded in a list that
// stands for the staging records, so downloads, unpacking and validation run
// for real. Every call is logged; any call can be made to fail or to throw.
#pragma once

#include <fcntl.h>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "cloud/download/download_service.h"
#include "common/uuid.h"
#include "fsops/held_dir.h"
#include "fsops/held_writer.h"
#include "support/temp_dir.h"

namespace quenmarrow::cloud::download::testing_support {

namespace fs = std::filesystem;

// Lets a test steer the download code through plain fields set beforehand and inspect it through
// lists filled during the calls. The service hands out ScriptedArea objects that refer back to it:
// writing a folder records the area, and discarding it removes both record and folder. The service
// calls first pass through enter, which logs them and applies the scripted failure. One
// non-recursive mutex guards the log and the records, so enter releases it before a method takes
// it again for its own work.
class ScriptedDownloadService;

// Keeps a plain reference to the service, so the service has to outlive its areas.
class ScriptedArea final : public StagingArea {
public:
    ScriptedArea(ScriptedDownloadService& service, fsops::HeldDir held)
        : service_(service), held_(std::move(held)) {}
    const fs::path& path() const override { return held_.path(); }
    // Defined below the service, because the body needs the complete type and not just the forward
    // declaration.
    Result<fsops::ContentManifest> write_folder(std::string_view name, const FolderWriter& writer) override;
    Result<void> discard() override;

private:
    ScriptedDownloadService& service_;
    fsops::HeldDir held_;
};

class ScriptedDownloadService final : public CloudDownloadService {
public:
    // The body runs after the members are built, so the temporary library already exists when
    // Staging is created in it. New areas and staging_folders rely on that folder.
    ScriptedDownloadService() { fs::create_directories(staging()); }

    fs::path root() const { return library.path(); }
    fs::path staging() const { return root() / "Staging"; }
    // Folders in Staging and the areas still recorded.
    std::vector<fs::path> staging_folders() const {
        // The order of the folders is unspecified, and no lock is taken, so compare as a set or by
        // count and read it once the work is done.
        std::vector<fs::path> out;
        for (const auto& item : fs::directory_iterator(staging())) out.push_back(item.path());
        return out;
    }
    // Returns a copy made under the lock, which stays valid while other threads go on.
    std::set<fs::path> recorded() const {
        std::lock_guard lock(mutex);
        return records;
    }
    std::vector<std::string> log() const {
        std::lock_guard lock(mutex);
        return calls;
    }
    // Failed and throwing calls count too, since enter logs a call before it applies the script.
    std::size_t calls_of(const std::string& name) const {
        std::lock_guard lock(mutex);
        return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), name));
    }

    // ---- the script -------------------------------------------------------
    mutable std::mutex mutex;
    testing::TempDir library;
    // When false, library_root still succeeds but carries no path.
    bool configured = true;
    std::vector<database::LocalCloudLink> links;
    std::set<std::string> already_installed;  // cloud skill ids the reconcile answers true for
    // Has an effect only while the caller does not allow the hold to be passed.
    std::set<std::string> held;               // local skill ids the hold answers with no state
    // Keys have the form that state_of gives installed_hash, for example
    // "installed-local-renamed".
    std::map<std::string, models::DeclaredNameChange> renames;  // installed hash -> change
    std::map<std::string, std::string> failures;                // call -> error text
    std::string throws_in;                                      // call that throws
    // With {"naming_shown", 2} the first call passes, the second fails and later ones pass again.
    std::map<std::string, int> fail_at;                         // call -> the 1-based call that fails
    // Counts only calls whose name is in fail_at, so the numbering starts when the entry is added
    // and not with the first call of the test.
    std::map<std::string, int> counts;
    // Applies only to an import that has staged skills; an empty one is reported as Completed.
    models::ChangePlanStatus import_status = models::ChangePlanStatus::Prepared;

    // ---- what the calls were given ----------------------------------------
    std::vector<std::string> calls;
    std::set<fs::path> records;
    std::vector<UpdateReviewRequest> opened_reviews;
    // One inner list per call that got past enter, so imports.size() counts the calls and
    // imports[0].size() the skills of the first.
    std::vector<std::vector<staging::StagedCloudSkill>> imports, updates;
    // Holds no value where the caller passed no expected states.
    std::vector<std::optional<ExpectedStates>> reconcile_expected;
    std::vector<int> reconcile_choices;
    std::vector<bool> hold_allowed;
    std::vector<std::string> confirmed;
    // Keeps growing in order of discarding, while records loses the same path.
    std::vector<fs::path> discarded;
    std::map<std::string, std::shared_ptr<staging::CloudInstallGate>> gates;
    // Runs inside each write_folder writer's call, before the download.
    std::function<void()> on_write;

    // Logs the call; fails or throws as scripted.
    Result<void> enter(const std::string& name) {
        // The lock ends with this function, by return or by throw. The calling methods lock the
        // same mutex afterwards, which would deadlock if it were still held.
        std::lock_guard lock(mutex);
        calls.push_back(name);
        if (throws_in == name) throw std::runtime_error("scripted throw in " + name);
        // The name is looked up first, so unscripted calls are not counted. Comparing for equality
        // makes exactly one call fail, not those after it.
        if (auto nth = fail_at.find(name); nth != fail_at.end() && ++counts[name] == nth->second)
            return fail("scripted failure of " + name);
        // Unlike fail_at, this fails each call of the name until the entry is removed.
        if (auto found = failures.find(name); found != failures.end()) return fail(found->second);
        return {};
    }

    Result<std::optional<fs::path>> library_root() override {
        QM_TRY(enter("library_root"));
        if (!configured) return std::optional<fs::path>{};
        return std::optional(root());
    }
    Result<models::AppState> app_state() override {
        QM_TRY(enter("app_state"));
        models::AppState state;
        // A fixed value that the event tests expect to find in the pushed inventory.
        state.review_count = 7;
        return state;
    }
    Result<std::vector<models::ReviewItem>> reviews() override {
        QM_TRY(enter("reviews"));
        models::ReviewItem item;
        item.id = "review-1";
        item.kind = "update_review";
        return std::vector{item};
    }
    Result<std::vector<database::LocalCloudLink>> local_cloud_links() override {
        QM_TRY(enter("local_cloud_links"));
        std::lock_guard lock(mutex);
        return links;
    }
    // Logged as "reconcile", so scripts and log checks must use that short name and not the
    // method's own.
    Result<bool> reconcile_same_content_revision_as_decided(std::string_view, std::string_view cloud_skill_id,
                                                            std::string_view, std::optional<std::int64_t>,
                                                            std::string_view, int choice,
                                                            const ExpectedStates* expected) override {
        QM_TRY(enter("reconcile"));
        std::lock_guard lock(mutex);
        // Copies the states behind the pointer, so a test can read them after the caller's object
        // is gone.
        reconcile_expected.push_back(expected ? std::optional(*expected) : std::nullopt);
        reconcile_choices.push_back(choice);
        return already_installed.contains(std::string(cloud_skill_id));
    }
    Result<void> check_reviewed_decision(const ForcedPlacement&, std::string_view) override {
        return enter("check_reviewed_decision");
    }
    // The return type has no room for an error, so a scripted failure is dropped here; a scripted
    // throw still gets out.
    models::ChangePlan completed_import_plan() override {
        (void)enter("completed_import_plan");
        models::ChangePlan plan;
        plan.id = common::new_uuid_v4();
        plan.kind = "import";
        plan.status = models::ChangePlanStatus::Completed;
        plan.created_at = "2026-01-01T00:00:00+00:00";
        return plan;
    }
    // Confirms whatever id it is given as Completed, without checking that such a plan was
    // prepared.
    Result<models::ConfirmResult> confirm_plan(std::string_view plan_id) override {
        QM_TRY(enter("confirm_plan"));
        std::lock_guard lock(mutex);
        confirmed.emplace_back(plan_id);
        models::ConfirmResult result;
        result.plan.id = std::string(plan_id);
        result.plan.kind = "import";
        result.plan.status = models::ChangePlanStatus::Completed;
        return result;
    }
    // Creates the folder but no record. An area that is never written to therefore shows up in
    // Staging but not in recorded().
    Result<std::unique_ptr<StagingArea>> new_staging_area() override {
        QM_TRY(enter("new_staging_area"));
        auto held_dir = QM_TRY(fsops::HeldDir::create(staging() / common::new_uuid_v4()));
        return std::unique_ptr<StagingArea>(std::make_unique<ScriptedArea>(*this, std::move(held_dir)));
    }
    // The way to discard by path when the area object is gone. It does the same bookkeeping as
    // ScriptedArea::discard but is logged under its own name.
    Result<void> discard_staging(const fs::path& area) override {
        QM_TRY(enter("discard_staging"));
        std::lock_guard lock(mutex);
        discarded.push_back(area);
        forget(area);
        return {};
    }
    Result<models::ChangePlan> prepare_cloud_import(std::vector<staging::StagedCloudSkill> staged,
                                                    const ExpectedStates&) override {
        QM_TRY(enter("prepare_cloud_import"));
        std::lock_guard lock(mutex);
        models::ChangePlan plan;
        // Taken before the list grows, so the first import is "plan-1".
        plan.id = "plan-" + std::to_string(imports.size() + 1);
        plan.kind = "import";
        // Has to read staged before it is moved into imports below.
        plan.status = staged.empty() ? models::ChangePlanStatus::Completed : import_status;
        imports.push_back(std::move(staged));
        return plan;
    }
    Result<models::ChangePlan> prepare_cloud_update(std::vector<staging::StagedCloudSkill> staged,
                                                    const std::optional<ForcedPlacement>&,
                                                    const ExpectedStates&) override {
        QM_TRY(enter("prepare_cloud_update"));
        std::lock_guard lock(mutex);
        models::ChangePlan plan;
        plan.id = "update-plan";
        plan.kind = "cloud_update";
        updates.push_back(std::move(staged));
        return plan;
    }
    std::shared_ptr<staging::CloudInstallGate> cloud_install_gate(std::string_view organization_id,
                                                                  std::string_view cloud_skill_id) override {
        (void)enter("cloud_install_gate");
        std::lock_guard lock(mutex);
        // The separator keeps pairs apart that would otherwise join to the same text, such as "ab"
        // with "c" and "a" with "bc".
        auto& gate = gates[std::string(organization_id) + "\x1F" + std::string(cloud_skill_id)];
        // Created on first use. Later calls for the same organization and skill get the same gate,
        // which is what lets them exclude one another.
        if (!gate) gate = std::make_shared<staging::CloudInstallGate>();
        return gate;
    }
    Result<void> open_update_review(const UpdateReviewRequest& request) override {
        QM_TRY(enter("open_update_review"));
        std::lock_guard lock(mutex);
        opened_reviews.push_back(request);
        return {};
    }
    Result<std::optional<models::DeclaredNameChange>> naming_shown(std::string_view installed_hash,
                                                                   const fs::path&) override {
        QM_TRY(enter("naming_shown"));
        std::lock_guard lock(mutex);
        auto found = renames.find(std::string(installed_hash));
        // An empty optional means that no rename was scripted for this hash; it is not an error.
        if (found == renames.end()) return std::optional<models::DeclaredNameChange>{};
        return std::optional(found->second);
    }
    Result<models::LocalUpdateState> expected_update_state(
        std::string_view local_skill_id, const std::optional<std::string>& pinned) override {
        QM_TRY(enter("expected_update_state"));
        // Needs no lock, because state_of works from its arguments alone.
        return state_of(local_skill_id, pinned);
    }
    Result<std::optional<models::LocalUpdateState>> expected_update_state_or_hold(
        std::string_view local_skill_id, const std::optional<std::string>& pinned, std::string_view,
        const std::optional<RevisionCandidate>&, bool allow) override {
        QM_TRY(enter("expected_update_state_or_hold"));
        std::lock_guard lock(mutex);
        hold_allowed.push_back(allow);
        // No state means that the skill is held. When allow is true, a held skill gets its state
        // like any other.
        if (held.contains(std::string(local_skill_id)) && !allow)
            return std::optional<models::LocalUpdateState>{};
        return std::optional(state_of(local_skill_id, pinned));
    }

    // Called with the mutex held.
    void forget(const fs::path& area) {
        // Record and folder go together, and an area without a record is accepted too. A failed
        // removal is not reported, so a leftover folder shows only in staging_folders.
        records.erase(area);
        std::error_code ignored;
        fs::remove_all(area, ignored);
    }
    // Installed and local hash are equal, which describes a skill without local edits.
    static models::LocalUpdateState state_of(std::string_view local_skill_id,
                                             const std::optional<std::string>& pinned) {
        models::LocalUpdateState state;
        state.installed_hash = "installed-" + std::string(local_skill_id);
        state.local_hash = state.installed_hash;
        state.pinned_revision_id = pinned;
        return state;
    }
};

inline Result<fsops::ContentManifest> ScriptedArea::write_folder(std::string_view name,
                                                                 const FolderWriter& writer) {
    // A scripted failure stops here, before the folder or the record is made.
    QM_TRY(service_.enter("write_folder"));
    auto sink = QM_TRY(fsops::HeldWriter::create_folder(held_, name));
    {
        // Recorded before the writer runs, so an area whose download breaks off is still on
        // record. The inner block frees the mutex first, since on_write and the writer may call
        // back into the service.
        std::lock_guard lock(service_.mutex);
        service_.records.insert(held_.path());
    }
    if (service_.on_write) service_.on_write();
    // A failing writer is passed on as it is. The area stays on disk and on record until someone
    // discards it.
    return writer(sink, sink.root_path());
}

inline Result<void> ScriptedArea::discard() {
    // If this is scripted to fail, the folder and its record both stay.
    QM_TRY(service_.enter("discard"));
    std::lock_guard lock(service_.mutex);
    service_.discarded.push_back(held_.path());
    service_.forget(held_.path());
    return {};
}

}  // namespace quenmarrow::cloud::download::testing_support
