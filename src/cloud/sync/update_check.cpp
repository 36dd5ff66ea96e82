// The check's steps run in a fixed order, each its own blocking step; the first
// failure ends the check and whatever earlier steps stored stays stored.
#include "cloud/sync/update_check.h"

#include <algorithm>
#include <set>

#include "cloud/sync/catalog_lookup.h"
#include "cloud/sync/links_read_ahead.h"
#include "cloud/sync/metadata_snapshots.h"
#include "cloud/sync/sync_service.h"
#include "common/time_text.h"

namespace quenmarrow::cloud::sync {

namespace {

// With a cloud version of 1 or more, only a newer version counts: a link at 4 takes part when the
// cloud has 5, but a link at 5 does not, even when dirty. Without such a version, only a dirty
// link takes part.
bool takes_part_in_metadata(const database::LocalCloudLink& link, std::optional<std::int64_t> version) {
    if (version && *version >= 1)
        return !link.cloud_metadata_version || *link.cloud_metadata_version < *version;
    return link.metadata_dirty;
}

// Puts a link into at most one of three lists: own writes to adopt, updates to apply, or conflicts
// to open. Nothing is stored here; check_with_catalog hands the lists to the service later.
void compare_metadata(const CatalogEntry& entry, const database::LocalCloudLink& link,
                      const std::optional<catalog::TargetRevision>& offered, UpdateCheck& check) {
    if (!takes_part_in_metadata(link, entry.skill->metadata_version)) return;
    auto snapshot =
        download::cloud_snapshot(*entry.organization, *entry.skill, offered ? offered->id : std::string(),
                                 offered ? offered->version : std::nullopt);
    if (!snapshot) return;
    // Carries the metadata generation the link had when it was read, which ties the update to that
    // local state. Updates that apply_cloud_metadata skips are looked at again as possible
    // conflicts.
    models::CloudMetadataUpdate update{link.skill_id, snapshot->title, snapshot->description,
                                       snapshot->source, link.metadata_generation};
    const auto version = update.source.metadata_version;
    auto cloud = cloud_metadata_snapshot(update.title, update.description, update.source);
    // Asked before the conflict test, since a dirty link whose cloud side is its own write would
    // otherwise end up as a conflict when the two snapshots differ.
    if (version && link.metadata_dirty) {
        if (auto own = own_metadata_write(link, cloud, *version)) {
            check.own_writes.push_back(std::move(*own));
            return;
        }
    }
    // A link that is not dirty has no local edit to lose, so the cloud side can be applied without
    // comparing.
    if (!link.metadata_dirty) {
        check.metadata_updates.push_back(std::move(update));
        return;
    }
    auto local = local_metadata_snapshot(link);
    // Equal snapshots leave nothing to decide. A missing version also goes this way, because a
    // conflict has to name one, and the dereference of version below relies on this test.
    if (local == cloud || !version) {
        check.metadata_updates.push_back(std::move(update));
        return;
    }
    // The conflict keeps a copy without the generation, so the stored cloud side is not tied to
    // the local state seen in this check.
    models::CloudMetadataUpdate without_generation = update;
    without_generation.metadata_generation.reset();
    check.conflicts.push_back(models::MetadataConflict{std::move(without_generation), link.skill_id,
                                                       std::move(local), std::move(cloud), *version});
}

void compare_revision(const CatalogEntry& entry, const database::LocalCloudLink& link,
                      const catalog::TargetRevision& offered, UpdateCheck& check) {
    // Noted before the hash comparison, so that a link already up to date is recorded as checked
    // too.
    check.seen.push_back(SeenRevision{link.skill_id, offered.id, offered.content_hash, offered.version});
    // Content decides, not the version number: a revision with a higher version but the same hash
    // is no update.
    if (link.downloaded_hash == offered.content_hash) return;
    std::optional<std::int64_t> from_version;
    // The stored version is used only if it describes the downloaded content. If the link records
    // version 7 with hash B but hash A was downloaded, the starting version stays empty instead of
    // wrongly naming 7.
    if (link.cloud_revision_version && link.downloaded_hash &&
        link.cloud_revision_hash == link.downloaded_hash)
        from_version = link.cloud_revision_version;
    PendingUpdate update;
    update.item =
        models::CloudUpdateItem{link.cloud_skill_id,  link.slug,    link.skill_id,  link.downloaded_hash,
                                offered.content_hash, from_version, offered.version};
    update.request = download::DownloadRequest{*entry.skill, offered, *entry.organization};
    update.pinned_revision_id = link.pinned_revision_id;
    // A pinned skill still becomes a pending update, so the steps that deal with reviews see it;
    // the flag is what keeps it out of the automatic plan.
    update.held = link.pinned_revision_id.has_value();
    if (update.held) update.hold_reason = "pinned";
    check.pending.push_back(std::move(update));
}

// Both the naming comparison and the invalidation use this, so they agree on what makes two offers
// the same: id, content hash and version.
reviews::UpdateCandidate offered_candidate(const PendingUpdate& update) {
    const auto& target = update.request.target;
    return {target.id, target.content_hash, target.version};
}

}  // namespace

// Here each cause gets its own error text, where the background pass folds a refused sign-in and
// an absent catalog into one SignedOut outcome.
Result<catalog::OrganizationCatalog> signed_in_catalog(const CloudAuth& auth,
                                                       const catalog::CatalogHttpHandle& catalog_http) {
    auto loaded = catalog::load_organization_catalog(catalog_http, auth);
    if (!loaded) {
        if (loaded.error() == catalog::CatalogError::Refused) return fail(std::string(kSignInRejected));
        return fail(std::string(kCatalogUnavailable));
    }
    if (!*loaded) return fail(std::string(kSignInRequired));
    return std::move(**loaded);
}

namespace {

UpdateCheck compare_through(const CatalogLookup& lookup, bool no_organizations,
                            const std::vector<database::LocalCloudLink>& links) {
    UpdateCheck check;
    check.checked_at = common::now_rfc3339();
    // Returns early but with the time set. In check_with_catalog the later steps still run on the
    // empty lists, so old reviews are resolved even when there is nothing to compare.
    if (links.empty() || no_organizations) return check;
    for (const auto& link : links) {
        const auto entry = lookup.find(link);
        // A link whose skill is not in the catalog is left out entirely: no metadata, no pending
        // update and no observation.
        if (!entry.skill) continue;
        const auto offered = catalog::target_revision_for_device(*entry.skill);
        // Metadata is compared even when no revision is offered for this device; the snapshot then
        // gets an empty revision id.
        compare_metadata(entry, link, offered, check);
        if (offered) compare_revision(entry, link, *offered, check);
    }
    return check;
}

}  // namespace

// Only the comparison: it asks no service, so naming holds are not applied and the own writes,
// metadata updates and conflicts are still in the result.
UpdateCheck compare_links(const catalog::OrganizationCatalog& catalog,
                          const std::vector<database::LocalCloudLink>& links) {
    return compare_through(CatalogLookup(catalog), catalog.organizations.empty(), links);
}

// Compares the links with the catalog, then stores the results step by step. Holds are settled
// before reviews are resolved, and conflicts are complete before they are counted and opened. Each
// list of metadata work is emptied once handed over, so the returned check does not offer it
// again.
Result<UpdateCheck> check_with_catalog(SyncService& service, const catalog::OrganizationCatalog& catalog,
                                       LinksReadAhead* ahead) {
    OrganizationRoles roles;
    roles.reserve(catalog.organizations.size());
    for (const auto& entry : catalog.organizations)
        roles.emplace_back(entry.organization.id, entry.organization.role);
    // Stored before the links are fetched; the read-ahead gets the same roles when it hands over
    // its links.
    QM_TRY(blocking([&] { return service.remember_organization_roles(roles); }));

    const auto links =
        QM_TRY(ahead ? ahead->take(roles) : blocking([&] { return service.local_cloud_links(); }));
    const CatalogLookup lookup(catalog);
    auto check = compare_through(lookup, catalog.organizations.empty(), links);

    // A skill whose naming review already offers this very revision waits on it.
    auto hold_for_naming = [&]() -> Result<void> {
        std::set<std::string> naming;
        for (const auto& update : check.pending) {
            auto review = QM_TRY(service.open_update_review_for(update.item.local_skill_id));
            // The whole candidate has to match. If the review offers revision 3 and the cloud now
            // offers revision 4, the update is not held for naming, and unless it is pinned its
            // old review is no longer among the exceptions below.
            if (review && review->reason == "naming" && review->candidate == offered_candidate(update))
                naming.insert(update.item.local_skill_id);
        }
        for (auto& update : check.pending)
            if (naming.contains(update.item.local_skill_id)) {
                update.held = true;
                // Replaces "pinned" when both reasons apply.
                update.hold_reason = "naming";
            }
        return {};
    };
    QM_TRY(blocking(hold_for_naming));

    // Collected only after the naming step, as both pinned and naming holds must keep their
    // reviews open.
    std::vector<std::string> held_skills;
    for (const auto& update : check.pending)
        if (update.held) held_skills.push_back(update.item.local_skill_id);
    check.reviews_changed =
        QM_TRY(blocking([&] { return service.resolve_update_reviews_except(held_skills); }));

    auto invalidate_held = [&]() -> Result<std::size_t> {
        std::size_t rotated = 0;
        for (const auto& update : check.pending)
            if (update.held && QM_TRY(service.invalidate_update_review_for(update.item.local_skill_id,
                                                                           offered_candidate(update))))
                ++rotated;
        return rotated;
    };
    // Added to the count of resolved reviews, not put in its place: two resolved and one
    // invalidated give 3.
    check.reviews_changed += QM_TRY(blocking(invalidate_held));

    auto adopt_own_writes = [&]() -> Result<std::size_t> {
        std::size_t adopted = 0;
        for (const auto& own : check.own_writes)
            adopted += QM_TRY(service.adopt_own_cloud_metadata(own.skill_id, own.version, own.generation));
        return adopted;
    };
    // Own writes are adopted before the cloud metadata is applied, and each one adopted also
    // raises reviews_changed.
    check.reviews_changed += QM_TRY(blocking(adopt_own_writes));
    check.own_writes.clear();

    auto applied = QM_TRY(blocking([&] { return service.apply_cloud_metadata(check.metadata_updates); }));
    check.metadata_updates.clear();
    check.metadata_applied = applied.applied;

    // The skipped updates are compared again through the service, since the links read earlier no
    // longer settle them. What still conflicts joins the conflicts found by the comparison.
    if (!applied.skipped.empty()) {
        auto stale = QM_TRY(blocking([&] { return conflicts_for_stale_metadata(service, applied.skipped); }));
        std::move(stale.begin(), stale.end(), std::back_inserter(check.conflicts));
    }

    // Each linked skill found in the catalog is sent with its flag, true or false, so that a
    // favorite removed in the cloud is passed on as well.
    std::vector<std::pair<std::string, bool>> favorites;
    for (const auto& link : links)
        if (auto entry = lookup.find(link); entry.skill)
            favorites.emplace_back(link.skill_id, entry.skill->favorite);
    check.favorites_changed = QM_TRY(blocking([&] { return service.apply_personal_favorites(favorites); }));

    // Counted after the stale ones were added and before the list is cleared; the background pass
    // reads only this number.
    check.metadata_conflicts = check.conflicts.size();
    QM_TRY(blocking([&] { return service.open_metadata_conflicts(check.conflicts); }));
    check.conflicts.clear();

    // Recorded late, so an error in an earlier step leaves this check unrecorded. All entries
    // share the time taken when the comparison began.
    std::vector<database::CloudRevisionObservation> observations;
    observations.reserve(check.seen.size());
    for (const auto& seen : check.seen)
        observations.push_back(
            {seen.skill_id, seen.revision_id, seen.content_hash, seen.version, check.checked_at});
    QM_TRY(blocking([&] { return service.record_cloud_check(observations); }));

    // Comes after record_cloud_check, so that the revisions seen in this check are already stored
    // when local change candidates are judged.
    check.reviews_changed +=
        QM_TRY(blocking([&] { return service.invalidate_moved_local_change_candidates(); }));
    return check;
}

}  // namespace quenmarrow::cloud::sync
