// Creating, writing, proving and persisting a staging area. The recorded list
// only grows; it is copied out under its lock and written as one upsert.
#include "staging/staging_area.h"

#include "common/utf8.h"
#include "common/uuid.h"
#include "database/library_database.h"
#include "fsops/held_writer.h"
#include "fsops/identity.h"
#include "fsops/library_layout.h"
#include "platform/sys/sys.h"
#include "service/path_guards.h"

namespace quenmarrow::staging {

// Creates a folder under "Staging", fills it while noting the identity of each created entry, and
// can later prove that a name still stands for the recorded entry. Each write appends to the
// shared record and then persists the whole list. StagingCleanup owns an area and discards it on
// destruction unless take() has moved it out.
StagingArea::StagingArea(std::filesystem::path library_root, fsops::HeldDir held)
    : library_root_(std::move(library_root)),
      held_(std::move(held)),
      record_(std::make_unique<StagingRecord>()) {}

Result<StagingArea> StagingArea::create(const std::filesystem::path& library_root) {
    const std::string name = common::new_uuid_v4();
    const auto path = library_root / "Staging" / name;
    // When a test root is set, the path is checked before anything is created.
    if (auto confinement = QM_TRY(service::validated_test_root()))
        QM_TRY(service::guard_path_against(*confinement, path));
    // The "Staging" descriptor is closed once the new folder is held.
    auto staging = QM_TRY(fsops::open_library_folder(library_root, {"Staging"}, 0700));
    auto held = fsops::HeldDir::create_at(staging.get(), name, path);
    staging.reset();
    if (!held) return fail(std::move(held).error());
    platform::sys::crash_point("staging.folder_created");
    StagingArea area(library_root, std::move(*held));
    // The empty path stands for the staging folder itself; entries written later carry relative
    // paths.
    if (auto guard = area.record_->lock())
        (*guard)->push_back({"", fsops::path_identity_token_of(area.held_.identity()), true});
    QM_TRY(area.persist());
    return area;
}

Result<void> StagingArea::write_folder_with(std::string_view name,
                                            const std::function<Result<void>(fsops::TreeSink&)>& writer) {
    auto sink = QM_TRY(fsops::HeldWriter::create_folder(held_, name));
    // The writer's result is held back, not returned at once: whatever it created before failing
    // must still be recorded and persisted.
    auto written = writer(sink);
    if (auto guard = record_->lock()) {
        for (const auto& entry : sink.created())
            (*guard)->push_back({common::to_lossy_utf8(entry.relative_path),
                                 fsops::path_identity_token_of(entry.identity), entry.is_dir});
    }
    platform::sys::crash_point("staging.folder_recorded");
    auto persisted = persist();
    // The writer's error wins over one from persisting, as it is the earlier cause.
    if (!written) return written;
    return persisted;
}

Result<void> StagingArea::copy_tree_as(std::string_view name, const std::filesystem::path& source) {
    return write_folder(name, [&](fsops::TreeSink& sink) { return sink.copy_tree_from(source); });
}

// Two proofs are needed: the held folder must still be found under its own name, and the entry in
// it must carry the recorded identity token.
Result<void> StagingArea::still_holds(std::string_view name) const {
    QM_TRY(held_.still_named());
    std::optional<std::string> recorded_token;
    if (auto guard = record_->lock()) {
        for (const auto& entry : **guard)
            if (entry.path == name) {
                recorded_token = entry.identity;
                break;
            }
    }
    const auto current = held_.entry_token(name);
    // An unavailable record, an unrecorded name, a missing entry and a different token all end in
    // the same error.
    if (!recorded_token || !current || *recorded_token != *current)
        return fail(fsops::identity_changed_at(held_.path() / std::string(name)));
    return {};
}

// Returns a copy, so the lock is released before persist opens the database; none means the lock
// could not be had.
std::optional<std::vector<database::StagingManifestEntry>> StagingArea::recorded() const {
    auto guard = record_->lock();
    if (!guard) return std::nullopt;
    return **guard;
}

Result<void> StagingArea::persist() const {
    auto entries = recorded();
    if (!entries) return fail(std::string(kStagingRecordPoisoned));
    auto database = QM_TRY(database::LibraryDatabase::open(library_root_));
    const auto name = QM_TRY(staging_name(held_.path()));
    return database.put_staging_manifest(name, *entries);
}

// Moves the area into a local, leaving the caller's object moved-from.
void StagingArea::discard() && {
    // The descriptor is closed, and the list dropped, when `area` goes.
    StagingArea area = std::move(*this);
    discard_staging(area.library_root_, area.held_.path());
}

StagingCleanup& StagingCleanup::operator=(StagingCleanup&& other) noexcept {
    // Without this test a self-move would discard the very area it should keep.
    if (this != &other) {
        if (area_) std::move(*area_).discard();
        area_ = std::move(other.area_);
        // A moved-from optional still holds a value, so without the reset the other cleanup would
        // discard a moved-from area.
        other.area_.reset();
    }
    return *this;
}

StagingCleanup::~StagingCleanup() {
    if (area_) std::move(*area_).discard();
}

// Hands the area to the caller and empties the cleanup, whose destructor then leaves the folder on
// disk.
std::optional<StagingArea> StagingCleanup::take() {
    std::optional<StagingArea> taken = std::move(area_);
    area_.reset();
    return taken;
}

}  // namespace quenmarrow::staging
