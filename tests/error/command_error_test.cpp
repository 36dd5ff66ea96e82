// command_error over one representative text per row and sub-phrase, the
// consequences of the row order, and the ASCII-only lowering.
#include "error/command_error.h"

#include <gtest/gtest.h>

namespace quenmarrow {
namespace {

// Feeds error texts to command_error and compares the code, message, field and recoverable flag it
// returns. One loop walks a table of these rows, each independent of the others, so their order in
// the table does not affect the result. What the table does pin down is the order of the checks
// inside command_error: several texts contain the phrases of two checks, and the expected values
// tell which must win. A second test passes CoreError values to show that they are mapped by the
// same phrases.
struct Row {
    // Must not be null, since a string_view is built from it; the empty string is a valid case. It
    // is also printed when a check fails, because the loop gives no other hint of which row it
    // was.
    const char* text;
    // Also decides the expected recoverable flag, which therefore has no column of its own.
    const char* code;
    const char* message;
    const char* field;  // nullptr: none
};

// The fallback when no phrase matches, also for the empty text. It repeats nothing of the input,
// so an unknown error does not show its details to the user. Near misses end here too:
// "security-scoped" without one of its second phrases, or "detected" without an overlap or a
// review.
constexpr const char* kInternal = "The native operation could not be completed safely.";
// Reached through broad words such as "invalid", "unsupported" and "rejected", so narrower checks
// must come first. "the cloud library rejected the signed-in session" has to give AUTH, and would
// land here if this check ran earlier.
constexpr const char* kSource = "The selected source is not a valid, supported skill.";
// Shared by two separate checks: a sign-in text without a narrower phrase, and the catalog
// client's refused session.
constexpr const char* kSignIn = "Sign in to Quenmarrow to continue.";
// The general answer to "you reviewed". Texts that say more, such as "a different revision than
// you reviewed", have messages of their own, so those phrases must be tested before this one is
// used.
constexpr const char* kStale =
    "This skill or its copies changed after you reviewed the update. Review it again.";
// One message for every phrase of check 18. That check has to run before 19: "pack name is
// invalid" also contains "invalid", which would blame the source instead of the metadata field.
constexpr const char* kMetadata = "Review the Quenmarrow metadata selection and try again.";
// The import timeout keeps its own, more useful message because check 21 runs before 22. A cloud
// skill download that fails also says "download", but is taken much earlier, by check 4, and
// carries no field.
constexpr const char* kGithub = "The GitHub skill could not be downloaded and validated.";
// Covers OS errors 13 and 30. OS error 1 has its own message, which asks the user to make the
// folder writable.
constexpr const char* kPermission = "Quenmarrow does not have permission to access that location.";
// Not used for OS error 2: "No such file or directory" contains neither "not found" nor "missing"
// and falls through to the internal message.
constexpr const char* kNotFound = "The requested Quenmarrow item is no longer available.";
// Must be chosen before the broad words are tried: "A stored security-scoped folder authorization
// is invalid" would otherwise be reported as a bad source.
constexpr const char* kAccessAgain = "Choose the folder again in Quenmarrow so it can be accessed again.";
// Used in the table both as input and as expected output: a text that is already the user message
// must map to itself, so passing an error through twice does no harm.
constexpr const char* kChangedWhileUpdating =
    "A copy of this skill was changed on this computer while it was being updated. It was left as it is and waits in "
    "Review.";
// Maps to itself as well. A longer text that goes on to say the copy cannot be read gets the same
// message, so the check may not depend on how the sentence ends.
constexpr const char* kLibraryCopyChanged =
    "The library copy of this skill was changed on this computer. Decide it in Review first.";
// Two refusals share it, a source outside the permitted folders and one inside the library but not
// under Incoming, since the remedy is the same for both.
constexpr const char* kImportSource =
    "Quenmarrow imports only from the library's Incoming folder or a confirmed agent folder. Move the skill folder "
    "there, then import it again.";
// Three different texts about symlinks lead here. The field is "path" and not "source", because
// the folder itself has to be chosen again.
constexpr const char* kLinked =
    "This folder is reached through a symbolic link. Choose the real folder it points to, then try again.";

// The numbers in the comments below are those of command_error's checks, not positions in this
// table. A new phrase needs a row here, and a second one if its text could also match another
// check. For example, "GitHub permission denied" fits both 20 and 22 and must give PERMISSION,
// while "security-scoped updater is not configured" lacks the second phrase that 7 asks for and
// goes on to 8.
const Row kRows[] = {
    // 1: sign-in, with its sub-phrases (also in capitals)
    {"desktop sign-in timed out", "AUTH", "Sign-in timed out. Try again.", nullptr},
    {"DESKTOP SIGN-IN IS NOT CONFIGURED", "AUTH", "Desktop sign-in is not configured.", nullptr},
    {"desktop sign-in is required", "AUTH", kSignIn, nullptr},
    {"Desktop sign-in could not reach the service", "AUTH", "Quenmarrow could not reach the sign-in service.", nullptr},
    {"desktop sign-in was rejected", "AUTH", "Sign-in was rejected. Try again.", nullptr},
    // 2
    {"Skill is pinned to the revision you chose", "VALIDATION",
     "This skill is pinned to the revision you chose. Review its update in Review before taking it.", nullptr},
    // 2b: a skill held for a naming review, before the update row it also matches
    {"This skill's name changed in the cloud. Review the update in Review before taking it.", "VALIDATION",
     "This skill's name changed in the cloud. Review the update in Review before taking it.", nullptr},
    {"Cloud skill update: name changed in the cloud", "VALIDATION",
     "This skill's name changed in the cloud. Review the update in Review before taking it.", nullptr},
    // 3 and its three outcomes
    {"Cloud sync route is not allowed", "VALIDATION", "This cloud sync request is not allowed.", nullptr},
    {"cloud sync got an invalid cache request", "VALIDATION", "This cloud sync request is not allowed.", nullptr},
    {"Cloud sync cache could not open", "FILESYSTEM", "The cloud catalog cache could not be opened.", nullptr},
    {"cloud sync request failed", "NETWORK", "Quenmarrow could not reach cloud sync.", nullptr},
    // 4, 5, 6
    {"Cloud skill download failed: 502", "NETWORK", "The cloud skill could not be downloaded and verified.", nullptr},
    {"cloud skill update check failed", "NETWORK", "Quenmarrow could not check the cloud library for updates.", nullptr},
    {"Placement conflict at /a/b", "CONFLICT",
     "A folder with this skill's name already exists there and is not managed by Quenmarrow. Rename or remove it, "
     "then try again.",
     "destination"},
    // 7: the request to choose a folder again, or a security-scoped failure with either second phrase
    {"Choose the Quenmarrow Library again so it can be accessed again.", "PERMISSION", kAccessAgain, nullptr},
    {"Choose each agent folder so it can be accessed.", "PERMISSION", kAccessAgain, nullptr},
    {"A stored security-scoped folder authorization is invalid", "PERMISSION", kAccessAgain, nullptr},
    {"Could not authorize the selected folder: security-scoped access was denied", "PERMISSION", kAccessAgain,
     nullptr},
    {"Security-scoped access to an authorized folder was denied: the security-scoped bookmark could not be resolved",
     "PERMISSION", kAccessAgain, nullptr},
    // 8 (recoverable false, checked below)
    {"Updates are unavailable here", "UPDATE_UNAVAILABLE",
     "Updates are unavailable in this build. Install an official signed release to receive updates.", nullptr},
    {"the updater is not configured", "UPDATE_UNAVAILABLE",
     "Updates are unavailable in this build. Install an official signed release to receive updates.", nullptr},
    // 9, 10
    {"Choose a Quenmarrow Library first", "LIBRARY_UNAVAILABLE", "Choose a Quenmarrow Library before continuing.", nullptr},
    {"Detected folder /x overlaps the Quenmarrow Library", "VALIDATION",
     "A detected standard agent folder overlaps the Quenmarrow Library. It was not added; choose a different library "
     "or agent folder.",
     "agentFolder"},
    // 11 and its sub-phrases
    {"cloud has a newer revision than you reviewed", "PLAN_STALE",
     "The cloud has a newer revision than the one you reviewed. Update the skill, then review this copy again.", nullptr},
    {"a different revision than you reviewed", "PLAN_STALE",
     "The cloud now offers a different revision than the one you reviewed. Review the update again.", nullptr},
    {"this update changed since you reviewed it", "PLAN_STALE",
     "This update changed since you reviewed it. Review it again.", nullptr},
    {"copies changed after you reviewed the restore", "PLAN_STALE",
     "The skill or its copies changed after you reviewed the restore. Prepare the restore again.", nullptr},
    {"this copy changed after you reviewed it", "PLAN_STALE",
     "This copy changed after you reviewed it. Review the new differences, then choose again.", nullptr},
    {"skill changed after you reviewed", "PLAN_STALE", kStale, nullptr},
    // 12 to 14
    {"A copy was changed on this computer while it was being updated", "PLAN_STALE", kChangedWhileUpdating, nullptr},
    {kChangedWhileUpdating, "PLAN_STALE", kChangedWhileUpdating, nullptr},
    {"The library copy of this skill was changed", "VALIDATION", kLibraryCopyChanged, nullptr},
    {kLibraryCopyChanged, "VALIDATION", kLibraryCopyChanged, nullptr},
    {"The library copy of this skill was changed on this computer and cannot be read as a skill right now.",
     "VALIDATION", kLibraryCopyChanged, nullptr},
    {"This update is no longer available", "NOT_FOUND", "This update is no longer available. Nothing was changed.",
     nullptr},
    // 15 and its sub-phrases
    {"Finish or review the update before restoring an earlier revision", "VALIDATION",
     "Finish or review the current update before restoring an earlier revision.", nullptr},
    {"Only downloaded skills can be unpinned", "VALIDATION", "Only downloaded skills can be unpinned.", nullptr},
    {"Nothing can be rolled back", "VALIDATION", "There is no earlier cloud revision of this skill to restore.", nullptr},
    {"no earlier revision exists", "VALIDATION", "There is no earlier cloud revision of this skill to restore.", nullptr},
    // 16, 17
    {"This review needs a decision", "VALIDATION", "This review needs a decision; it cannot be dismissed.", nullptr},
    {"Placement destination changed after the plan was prepared", "PLAN_STALE",
     "The files changed after this plan was prepared. Review a fresh plan.", nullptr},
    {"Skill content no longer matches", "PLAN_STALE",
     "The files changed after this plan was prepared. Review a fresh plan.", nullptr},
    // 18, every phrase
    {"bad metadata", "VALIDATION", kMetadata, "metadata"},
    {"publisher name too long", "VALIDATION", kMetadata, "metadata"},
    {"publisher description too long", "VALIDATION", kMetadata, "metadata"},
    {"publisher homepage must be https", "VALIDATION", kMetadata, "metadata"},
    {"Pack name is invalid", "VALIDATION", kMetadata, "metadata"},
    {"pack description too long", "VALIDATION", kMetadata, "metadata"},
    {"skill name empty", "VALIDATION", kMetadata, "metadata"},
    {"short description empty", "VALIDATION", kMetadata, "metadata"},
    {"long description too long", "VALIDATION", kMetadata, "metadata"},
    {"notes too long", "VALIDATION", kMetadata, "metadata"},
    {"too many categories", "VALIDATION", kMetadata, "metadata"},
    {"too many tags", "VALIDATION", kMetadata, "metadata"},
    {"compatible agents unknown", "VALIDATION", kMetadata, "metadata"},
    {"artwork token bad", "VALIDATION", kMetadata, "metadata"},
    {"every pack must exist", "VALIDATION", kMetadata, "metadata"},
    {"primary pack unknown", "VALIDATION", kMetadata, "metadata"},
    {"not a cataloged skill", "VALIDATION", kMetadata, "metadata"},
    {"nothing matched", "VALIDATION", kMetadata, "metadata"},
    {"no skill matching this skill", "VALIDATION", kMetadata, "metadata"},
    // a path that is not UTF-8, before "invalid" and "rejected"
    {"Agent folder path is not valid UTF-8 text", "VALIDATION",
     "Quenmarrow can only use folders whose path is valid UTF-8 text. Rename the folder or choose another one.",
     nullptr},
    // the catalog client's refused session, before 19
    {"the cloud library rejected the signed-in session", "AUTH", kSignIn, nullptr},
    // 19
    {"Invalid SKILL.md", "VALIDATION", kSource, "source"},
    {"unsupported archive", "VALIDATION", kSource, "source"},
    {"server rejected it", "VALIDATION", kSource, "source"},
    // 20
    {"Permission denied (os error 13)", "PERMISSION", kPermission, nullptr},
    {"Read-only file system (os error 30)", "PERMISSION", kPermission, nullptr},
    // 21 before 22
    {"GitHub import timed out. Check your connection and try again.", "NETWORK",
     "GitHub import timed out. Check your connection and try again.", "sourceUrl"},
    {"GitHub answered 404", "NETWORK", kGithub, "sourceUrl"},
    {"download stopped", "NETWORK", kGithub, "sourceUrl"},
    {"HTTP status 500", "NETWORK", kGithub, "sourceUrl"},
    // 23
    {"Change plan not found", "NOT_FOUND", kNotFound, nullptr},
    {"Skill folder missing", "NOT_FOUND", kNotFound, nullptr},
    // the refusals a user can act on, before 18 to 23
    {"Change plan has already been handled", "PLAN_STALE",
     "This plan was already confirmed or cancelled, perhaps in another window. Review a fresh plan.", nullptr},
    {"Import source must be inside Incoming or a confirmed agent folder", "VALIDATION", kImportSource, "source"},
    {"Import source inside the library must be under Incoming", "VALIDATION", kImportSource, "source"},
    {"Agent folder must be an existing directory, not a symlink", "VALIDATION", kLinked, "path"},
    {"Project agent folder must be a real directory, not a symlink", "VALIDATION", kLinked, "path"},
    {"Agent folder contains a symlink or non-canonical component", "VALIDATION", kLinked, "path"},
    {"Confirm agent folders before scanning or placing skills", "VALIDATION",
     "Confirm the agent folders in Settings, then try again.", "path"},
    {"Operation not permitted (os error 1)", "PERMISSION",
     "The system does not allow Quenmarrow to change that folder. Make it writable, then try again.", nullptr},
    {"No space left on device (os error 28)", "FILESYSTEM",
     "The disk is full, so nothing was changed. Free some space, then try again.", nullptr},
    {"database or disk is full", "FILESYSTEM",
     "The disk is full, so nothing was changed. Free some space, then try again.", nullptr},
    // nothing
    {"No such file or directory (os error 2)", "INTERNAL", kInternal, nullptr},
    {"", "INTERNAL", kInternal, nullptr},
    // order consequences
    {"pack name is invalid", "VALIDATION", kMetadata, "metadata"},
    {"GitHub permission denied", "PERMISSION", kPermission, nullptr},
    {"the security-scoped bookmark could not be created", "INTERNAL", kInternal, nullptr},
    {"Could not authorize the selected folder: the path is not a directory", "INTERNAL", kInternal, nullptr},
    {"security-scoped updater is not configured", "UPDATE_UNAVAILABLE",
     "Updates are unavailable in this build. Install an official signed release to receive updates.", nullptr},
    {"detected a change you reviewed", "PLAN_STALE", kStale, nullptr},
    {"detected something", "INTERNAL", kInternal, nullptr},
    // only ASCII letters are lowered: U+0130 in "MİSSİNG" is not "i"
    {"Skill MİSSİNG", "INTERNAL", kInternal, nullptr},
    {"Skill MISSING", "NOT_FOUND", kNotFound, nullptr},
    // a phrase inside an embedded path still counts
    {"Could not read /home/u/invalid/skill", "VALIDATION", kSource, "source"},
};

// EXPECT and not ASSERT throughout, so one run reports every row that a reordering breaks. The
// capitals in some rows test the lowering: "Skill MISSING" becomes "skill missing" and matches,
// whereas the two bytes of each U+0130 stay as they are and "missing" is not found.
TEST(CommandError, EveryRowAndSubPhrase) {
    for (const auto& row : kRows) {
        // The explicit string_view selects the form that takes plain text; the test below uses the
        // one for CoreError.
        const DomainErrorDto got = command_error(std::string_view(row.text));
        EXPECT_EQ(got.code, row.code) << row.text;
        EXPECT_EQ(got.message, row.message) << row.text;
        // The null test comes first because building a std::string from nullptr is undefined. An
        // absent field must be nullopt; an empty string would not compare equal.
        EXPECT_EQ(got.field, row.field ? std::optional<std::string>(row.field) : std::nullopt) << row.text;
        // UPDATE_UNAVAILABLE is the one code that trying again cannot help. The string_view makes
        // this a comparison of characters; two const char pointers would be compared by address.
        EXPECT_EQ(got.recoverable, std::string_view(row.code) != "UPDATE_UNAVAILABLE") << row.text;
    }
}

// Only the code is compared, since the table already covers the messages. Error number 13 must end
// up where the text "Permission denied (os error 13)" does, which ties the wording of from_os to
// the phrases that command_error looks for.
TEST(CommandError, MapsCoreErrorsByTheirText) {
    EXPECT_EQ(command_error(CoreError::from_os(13)).code, "PERMISSION");
    EXPECT_EQ(command_error(CoreError("Change plan not found")).code, "NOT_FOUND");
}

}  // namespace
}  // namespace quenmarrow
