// The refused sets and the leftover report. Each set has its own mutex and the
// two are never held together.
#include "recovery/refused_paths.h"

#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/path_compare.h"
#include "common/utf8.h"
#include "database/library_database.h"
#include "fsops/identity.h"
#include "json/value.h"
#include "recovery/containment_reviews.h"
#include "service/shared_operations.h"

namespace quenmarrow::recovery {

namespace {

// Orders members with compare_paths, so two spellings that compare as equal count as one member,
// and a lookup or an erase finds it by either spelling.
struct ComponentOrder {
    bool operator()(const std::string& a, const std::string& b) const {
        return common::compare_paths(a, b) < 0;
    }
};

struct RefusedSet {
    std::mutex mutex;
    std::set<std::string, ComponentOrder> members;
};

// Built on first use and kept until the process ends; C++ lets one thread construct it while
// others wait.
RefusedSet& refused_records_set() {
    static RefusedSet set;
    return set;
}

RefusedSet& refused_entries_set() {
    static RefusedSet set;
    return set;
}

// Takes the members out and puts them back under one lock, so no other thread sees them missing in
// between.
void remap_in(RefusedSet& set, const std::string& old_folder, const std::filesystem::path& new_folder) {
    std::lock_guard lock(set.mutex);
    // Matches are collected and inserted after the walk: an insert during it could land in the
    // part still to be visited, and would match again if new_folder lies below old_folder.
    std::vector<std::string> moved;
    for (auto it = set.members.begin(); it != set.members.end();) {
        if (common::path_starts_with(*it, old_folder)) {
            moved.push_back(*it);
            it = set.members.erase(it);
        } else {
            ++it;
        }
    }
    const std::size_t depth = common::path_components(old_folder).size();
    for (const auto& member : moved) {
        std::filesystem::path target = new_folder;
        auto components = common::path_components(member);
        // Appends the components past the old folder's depth. With old folder "/T/a" and new
        // folder "/T/b", member "/T/a/swaps/x" becomes "/T/b/swaps/x"; the old folder itself adds
        // no component and becomes "/T/b".
        for (std::size_t i = depth; i < components.size(); ++i) target /= std::string(components[i]);
        set.members.insert(target.native());
    }
}

}  // namespace

void refuse_record(const std::filesystem::path& path) {
    {
        // The braces release this lock before the other set's lock is taken.
        std::lock_guard lock(refused_records_set().mutex);
        refused_records_set().members.insert(path.native());
    }
    std::lock_guard lock(refused_entries_set().mutex);
    refused_entries_set().members.insert(path.native());
}

std::vector<std::filesystem::path> refused_records_below(const std::filesystem::path& folder, bool strictly) {
    std::vector<std::filesystem::path> members;
    std::lock_guard lock(refused_records_set().mutex);
    for (const auto& member : refused_records_set().members) {
        if (!common::path_starts_with(member, folder.native())) continue;
        if (strictly && common::same_path(member, folder.native())) continue;
        members.emplace_back(member);
    }
    return members;
}

void forget_refused_record(const std::filesystem::path& path) {
    std::lock_guard lock(refused_records_set().mutex);
    refused_records_set().members.erase(path.native());
}

// Looks for the path itself, not for its ancestors: refusing a folder does not make this true for
// the entries inside it.
bool was_refused(const std::filesystem::path& path) {
    std::lock_guard lock(refused_entries_set().mutex);
    return refused_entries_set().members.contains(path.native());
}

void remap_refused(const std::filesystem::path& old_folder, const std::filesystem::path& new_folder) {
    remap_in(refused_records_set(), old_folder.native(), new_folder);
    remap_in(refused_entries_set(), old_folder.native(), new_folder);
}

void report_left_temp(const CoreError& error) {
    if (auto path = fsops::identity_changed_path(error.message())) refuse_record(*path);
}

void report_leftover_once(const std::filesystem::path& library_root, const std::filesystem::path& path) {
    const std::string key = "leftover:" + common::to_lossy_utf8(path.native());
    auto database = database::LibraryDatabase::open(library_root);
    if (!database) return;
    auto reported = database->has_review_key_prefix("rollback_conflict", key);
    // A failed lookup counts like an existing review: without an answer, opening one could make a
    // second.
    if (!reported || *reported) return;
    auto opened =
        database->open_keyed_review("rollback_conflict", std::nullopt, key,
                                    containment_details(common::to_lossy_utf8(path.native()), std::nullopt,
                                                        "unexplained_leftover", kLeftoverSummary),
                                    service::now());
    if (!opened)
        std::fprintf(stderr, "Quenmarrow could not report a leftover folder: %s\n",
                     opened.error().message().c_str());
}

}  // namespace quenmarrow::recovery
