// StagingArea: one private folder "Staging/{uuid}" of the library in which new
// skill content is assembled before a plan takes it. Everything it creates is
// recorded with its identity in the library database (its staging manifest)
// after every write, so that any later caller, in any run, can remove exactly
// that and nothing else. No library coordination is taken; every database
// access opens its own connection.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "database/transaction_records.h"
#include "error/core_error.h"
#include "fsops/held_dir.h"
#include "fsops/tree_sink.h"
#include "service/poison_mutex.h"

namespace quenmarrow::staging {

inline constexpr std::string_view kInvalidStagingPath = "Refusing an invalid staging path";
inline constexpr std::string_view kStagingRecordPoisoned = "Staging record lock was poisoned";

using StagingRecord = service::PoisonMutex<std::vector<database::StagingManifestEntry>>;

class StagingArea {
public:
    // A new folder named by a fresh UUID in the library's "Staging", held and recorded.
    static Result<StagingArea> create(const std::filesystem::path& library_root);

    StagingArea(StagingArea&&) noexcept = default;
    StagingArea& operator=(StagingArea&&) noexcept = default;
    ~StagingArea() = default;

    const std::filesystem::path& library_root() const { return library_root_; }
    // The held folder's path; the content path is this joined with "content".
    const std::filesystem::path& path() const { return held_.path(); }

    // Creates the folder `name` in the area and runs `writer` with a sink over it;
    // whatever the sink created is recorded and persisted, also when the writer fails.
    // The result is the writer's (a Result<T> for any T).
    template <class Writer>
    auto write_folder(std::string_view name, Writer&& writer)
        -> std::invoke_result_t<Writer&, fsops::TreeSink&> {
        using Outcome = std::invoke_result_t<Writer&, fsops::TreeSink&>;
        std::optional<Outcome> outcome;
        auto written = write_folder_with(name, [&](fsops::TreeSink& sink) -> Result<void> {
            outcome.emplace(writer(sink));
            if (!*outcome) return std::unexpected(outcome->error());
            return {};
        });
        if (!written) return std::unexpected(std::move(written).error());
        return std::move(*outcome);
    }
    // write_folder whose writer copies the whole source tree.
    Result<void> copy_tree_as(std::string_view name, const std::filesystem::path& source);
    // Proves that the folder and its entry `name` are still the ones the area created.
    Result<void> still_holds(std::string_view name) const;
    // Writes the staging manifest of everything recorded so far.
    Result<void> persist() const;
    // Removes what was recorded and the manifest row; never fails.
    void discard() &&;

    // A copy of the recorded list; none when its lock is poisoned.
    std::optional<std::vector<database::StagingManifestEntry>> recorded() const;

private:
    StagingArea(std::filesystem::path library_root, fsops::HeldDir held);

    // The non-template body of write_folder: create, run, record, persist.
    Result<void> write_folder_with(std::string_view name,
                                   const std::function<Result<void>(fsops::TreeSink&)>& writer);

    std::filesystem::path library_root_;
    fsops::HeldDir held_;
    std::unique_ptr<StagingRecord> record_;  // boxed so the area can move
};

// Owns an area until the owner keeps it: dropped while it still holds one, it discards it.
class StagingCleanup {
public:
    StagingCleanup() = default;
    explicit StagingCleanup(StagingArea area) : area_(std::move(area)) {}
    StagingCleanup(StagingCleanup&& other) noexcept : area_(std::move(other.area_)) { other.area_.reset(); }
    StagingCleanup& operator=(StagingCleanup&& other) noexcept;
    StagingCleanup(const StagingCleanup&) = delete;
    StagingCleanup& operator=(const StagingCleanup&) = delete;
    ~StagingCleanup();

    bool holds() const { return area_.has_value(); }
    StagingArea* area() { return area_ ? &*area_ : nullptr; }
    const StagingArea* area() const { return area_ ? &*area_ : nullptr; }
    // Takes the area out; the guard then discards nothing.
    std::optional<StagingArea> take();

private:
    std::optional<StagingArea> area_;
};

// The last component of a staging folder's path when it is a UUID; else "Refusing an invalid staging path".
Result<std::string> staging_name(const std::filesystem::path& path);
// Removes a staging folder's recorded entries, the folder and its row; what it
// cannot remove is reported once as a leftover. Never fails.
void discard_staging(const std::filesystem::path& library_root, const std::filesystem::path& path);
// The recorded entries deepest first, each while it keeps its identity, then the folder.
Result<void> remove_recorded(const std::filesystem::path& path,
                             const std::vector<database::StagingManifestEntry>& rows);

}  // namespace quenmarrow::staging
