// Thin by intent: every call is the service's own, with its texts. Only the
// staging area is wrapped (the download writes through an interface) and the
// declared-name change is read back from the form the service shows it in.
#include "cloud/download_service/library_download_service.h"

#include <utility>

#include "cloud/download/download_request.h"
#include "json/json.h"
#include "staging/staging_area.h"

namespace quenmarrow::cloud::download {

namespace {

// Forwards the download's library calls to one shared service and converts where the two sides
// differ. A revision choice becomes a pin decision in pin_decision, a new staging area is moved
// into a LibraryStagingArea and returned behind the StagingArea interface, and a shown name change
// is parsed from JSON. The wrapper holds its area in an optional that discard empties; after that
// path() still answers, but write_folder fails.
class LibraryStagingArea final : public StagingArea {
public:
    // path_ is declared before area_ and so is initialised first: area.path() is read while the
    // parameter still holds its area. With the members in the other order the path would come from
    // a moved-from object.
    explicit LibraryStagingArea(staging::StagingArea area) : path_(area.path()), area_(std::move(area)) {}

    const std::filesystem::path& path() const override { return path_; }

    Result<fsops::ContentManifest> write_folder(std::string_view name, const FolderWriter& writer) override {
        if (!area_) return fail(std::string(staging::kInvalidStagingPath));
        // The writer is told where the folder lies besides getting the sink, and the path is built
        // from the same name the area receives. The lambda captures by reference, so it must run
        // before this method returns.
        const auto folder = path_ / std::string(name);
        return area_->write_folder(name, [&](fsops::TreeSink& sink) { return writer(sink, folder); });
    }

    Result<void> discard() override {
        // The exchange empties area_ before the discard runs, so a second call finds nothing to do
        // and still succeeds.
        if (auto area = std::exchange(area_, std::nullopt)) std::move(*area).discard();
        return {};
    }

private:
    std::filesystem::path path_;  // kept: the area's own path goes with it
    std::optional<staging::StagingArea> area_;
};

}  // namespace

service::PinDecision pin_decision(int choice) {
    switch (choice) {
        case kChosenRevision:
            return service::PinDecision::pin;
        case kChosenCurrent:
            return service::PinDecision::clear;
        // Every number but the two above ends here, so an unknown choice neither pins nor clears.
        default:
            return service::PinDecision::leave;
    }
}

LibraryDownloadService::LibraryDownloadService(std::shared_ptr<service::QuenmarrowService> service)
    : service_(std::move(service)) {}

Result<std::optional<std::filesystem::path>> LibraryDownloadService::library_root() {
    return service_->library_root();
}

Result<models::AppState> LibraryDownloadService::app_state() { return service_->app_state(); }

Result<std::vector<models::ReviewItem>> LibraryDownloadService::reviews() { return service_->reviews(); }

Result<std::vector<database::LocalCloudLink>> LibraryDownloadService::local_cloud_links() {
    return service_->local_cloud_links();
}

Result<bool> LibraryDownloadService::reconcile_same_content_revision_as_decided(
    std::string_view organization_id, std::string_view cloud_skill_id, std::string_view revision_id,
    std::optional<std::int64_t> version, std::string_view content_hash, int choice,
    const ExpectedStates* expected) {
    // The choice crosses the interface as a plain int and is translated at this point. expected is
    // handed on without being dereferenced, so a null pointer reaches the service as null.
    return service_->reconcile_same_content_revision_as_decided(
        organization_id, cloud_skill_id, revision_id, version, content_hash, pin_decision(choice), expected);
}

Result<void> LibraryDownloadService::check_reviewed_decision(const ForcedPlacement& decision,
                                                             std::string_view local_skill_id) {
    return service_->check_reviewed_decision(decision, local_skill_id);
}

models::ChangePlan LibraryDownloadService::completed_import_plan() {
    return service_->completed_import_plan();
}

Result<models::ConfirmResult> LibraryDownloadService::confirm_plan(std::string_view plan_id) {
    return service_->confirm_plan(plan_id);
}

Result<std::unique_ptr<StagingArea>> LibraryDownloadService::new_staging_area() {
    auto area = QM_TRY(service_->new_staging_area());
    // make_unique yields a pointer to the wrapper class; it is converted to the interface's
    // pointer before the Result is built around it. The caller then owns the wrapper and, through
    // it, the area.
    return std::unique_ptr<StagingArea>(std::make_unique<LibraryStagingArea>(std::move(area)));
}

Result<void> LibraryDownloadService::discard_staging(const std::filesystem::path& area) {
    // Success from this method says that the service was asked, not what came of it.
    service_->discard_staging(area);
    return {};
}

Result<models::ChangePlan> LibraryDownloadService::prepare_cloud_import(
    std::vector<staging::StagedCloudSkill> staged, const ExpectedStates& expected) {
    // The list was taken by value and is moved on, so the staged entries are not copied again
    // here.
    return service_->prepare_cloud_import(std::move(staged), expected);
}

Result<models::ChangePlan> LibraryDownloadService::prepare_cloud_update(
    std::vector<staging::StagedCloudSkill> staged, const std::optional<ForcedPlacement>& decision,
    const ExpectedStates& expected) {
    return service_->prepare_cloud_update(std::move(staged), decision, expected);
}

std::shared_ptr<staging::CloudInstallGate> LibraryDownloadService::cloud_install_gate(
    std::string_view organization_id, std::string_view cloud_skill_id) {
    return service_->cloud_install_gate(organization_id, cloud_skill_id);
}

Result<void> LibraryDownloadService::open_update_review(const UpdateReviewRequest& request) {
    return service_->open_update_review(request);
}

Result<std::optional<models::DeclaredNameChange>> LibraryDownloadService::naming_shown(
    std::string_view installed_hash, const std::filesystem::path& content_folder) {
    auto shown = QM_TRY(service_->naming_shown(installed_hash, content_folder));
    // Nothing to show is a success with an empty optional. Text that is shown but cannot be read
    // as a DeclaredNameChange is an error instead, so the two cases stay apart for the caller.
    if (!shown) return std::optional<models::DeclaredNameChange>();
    return std::optional(QM_TRY(json::read_value<models::DeclaredNameChange>(*shown)));
}

Result<models::LocalUpdateState> LibraryDownloadService::expected_update_state(
    std::string_view local_skill_id, const std::optional<std::string>& pinned_revision_id) {
    return service_->expected_update_state(local_skill_id, pinned_revision_id);
}

Result<std::optional<models::LocalUpdateState>> LibraryDownloadService::expected_update_state_or_hold(
    std::string_view local_skill_id, const std::optional<std::string>& pinned_revision_id,
    std::string_view target_hash, const std::optional<RevisionCandidate>& candidate, bool allow) {
    return service_->expected_update_state_or_hold(local_skill_id, pinned_revision_id, target_hash, candidate,
                                                   allow);
}

}  // namespace quenmarrow::cloud::download
