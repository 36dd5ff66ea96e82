// The sentences shown with an update review.
#include <cstdint>
#include <string>
#include <vector>

#include "reviews/update_reviews.h"

namespace quenmarrow::reviews {
namespace {

// Only exactly 1 takes the singular form; 0 would read as plural, though the callers below skip
// zero counts.
std::string counted(std::uint64_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (const auto& part : parts) {
        // The separator depends on text already written, not on position, so empty leading parts
        // leave no stray separator.
        if (!text.empty()) text += separator;
        text += part;
    }
    return text;
}

}  // namespace

// Collects whole sentences in a fixed order and joins them with spaces. The first two are always
// there; those on files and copies appear only when there is something to count.
std::string update_summary(std::string_view title, const UpdateCandidate& candidate,
                           std::optional<std::int64_t> installed_version,
                           const std::optional<fsops::DiffSummary>& diff,
                           const models::LocalUpdateState& state) {
    std::vector<std::string> sentences;
    // A candidate with version 4 is called v4; one without a version gets the general wording.
    const std::string label =
        candidate.version ? "v" + std::to_string(*candidate.version) : "A newer revision";
    sentences.push_back(label + " of " + std::string(title) + " is in your cloud library.");
    sentences.push_back(installed_version
                            ? "You kept v" + std::to_string(*installed_version) +
                                  " on this computer, so Quenmarrow waits for your decision."
                            : "You kept the revision you chose, so Quenmarrow waits for your decision.");
    if (diff) {
        // Zero counts are left out. With 2 added, 1 modified and 0 removed the sentence is "2
        // files added, 1 file changed."; with all three at zero there is no sentence.
        std::vector<std::string> parts;
        if (diff->added_count) parts.push_back(counted(diff->added_count, "file", "files") + " added");
        if (diff->modified_count)
            parts.push_back(counted(diff->modified_count, "file", "files") + " changed");
        if (diff->removed_count) parts.push_back(counted(diff->removed_count, "file", "files") + " removed");
        if (!parts.empty()) sentences.push_back(joined(parts, ", ") + ".");
    }
    std::uint64_t edited = 0;
    for (const auto& destination : state.destinations) edited += destination.local_edits ? 1 : 0;
    // Edited copies are a subset of the destinations, so this cannot go below zero. Three
    // destinations with one edited give 2 replaced and 1 edited, and both sentences appear.
    const std::uint64_t replaced = state.destinations.size() - edited;
    if (replaced)
        sentences.push_back("Updating replaces " + counted(replaced, "copy", "copies") + " on this computer.");
    if (edited)
        sentences.push_back(counted(edited, "copy", "copies") + " edited here " +
                            (edited == 1 ? "is left" : "are left") + " alone and wait in Review.");
    return joined(sentences, " ");
}

}  // namespace quenmarrow::reviews
