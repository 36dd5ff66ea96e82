// Fixed texts of the document viewer's entrypoint states and the review event.
#include "models/documents.h"

namespace quenmarrow::models {

std::string_view unreadable_message(UnreadableReason reason) {
    switch (reason) {
        case UnreadableReason::InvalidText:
            return "SKILL.md is not valid UTF-8.";
        case UnreadableReason::TooLarge:
            return "SKILL.md is too large to preview (limit: 1 MiB).";
        case UnreadableReason::Other:
            break;
    }
    // Other leaves the switch and ends here, so a value outside the named enumerators also gets a
    // message instead of running off the function's end.
    return "SKILL.md could not be read safely. Try refreshing the details.";
}

SkillEntrypoint unreadable_entrypoint(UnreadableReason reason) {
    return EntrypointUnreadable{std::string(unreadable_message(reason)), reason};
}

ReviewChangedDto review_changed(std::vector<ReviewItem> items) {
    // Taken before the move: braces evaluate left to right, so calling size() inside them would
    // read the already emptied vector.
    auto count = static_cast<std::uint64_t>(items.size());
    return ReviewChangedDto{std::move(items), count};
}

}  // namespace quenmarrow::models
