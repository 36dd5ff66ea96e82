// The phrase table of command_error. Rows are tested in order on the text with
// only ASCII letters lowered; the first row that matches decides, and a row's
// sub-phrases are consulted only once the row itself matched.
#include "error/command_error.h"

#include <initializer_list>
#include <utility>

namespace quenmarrow {

namespace {

using Choice = std::pair<std::string_view, std::string_view>;  // phrase, message

// Owns a lowered copy of the error text and answers substring questions about it. Phrases are
// compared exactly as given, so they must be written in lower case: "GitHub" would never match,
// "github" does.
class Lowered {
public:
    explicit Lowered(std::string_view text) : text_(text) {
        // Bytes outside A to Z stay as they are, so UTF-8 sequences in paths survive and the
        // result does not depend on the locale.
        for (char& c : text_)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // Matches anywhere, even inside a longer word: "http" also finds "https", and "reject" finds
    // "rejected". Short phrases therefore claim many texts.
    bool has(std::string_view phrase) const { return text_.find(phrase) != std::string::npos; }
    bool any(std::initializer_list<std::string_view> phrases) const {
        for (auto phrase : phrases)
            if (has(phrase)) return true;
        return false;
    }
    // The order of the choices decides when several phrases occur. The returned view points into
    // the caller's literals, so nothing is copied until dto builds its strings.
    std::string_view first_of(std::initializer_list<Choice> choices, std::string_view otherwise) const {
        for (const auto& [phrase, message] : choices)
            if (has(phrase)) return message;
        return otherwise;
    }

private:
    std::string text_;
};

// Builds a recoverable error; a row that wants otherwise must change the returned object. Without
// a field argument the error points at no particular input.
DomainErrorDto dto(std::string_view code, std::string_view message, std::optional<std::string> field = std::nullopt) {
    return {std::string(code), std::string(message), std::move(field), true};
}

}  // namespace

// Each row returns at once, so a row's position is part of its meaning: a specific phrase has to
// stand above every broader row whose words its texts may also contain. When adding a row, check
// both what it takes from the rows below and what the rows above already take from it.
DomainErrorDto command_error(std::string_view display_text) {
    const Lowered text(display_text);

    if (text.has("desktop sign-in"))
        return dto("AUTH", text.first_of({{"timed out", "Sign-in timed out. Try again."},
                                          {"not configured", "Desktop sign-in is not configured."},
                                          {"is required", "Sign in to Quenmarrow to continue."},
                                          {"could not reach", "Quenmarrow could not reach the sign-in service."}},
                                         "Sign-in was rejected. Try again."));
    if (text.has("is pinned to the revision you chose"))
        return dto("VALIDATION",
                   "This skill is pinned to the revision you chose. Review its update in Review before taking it.");
    // A skill waiting on a naming review looks like any update to the page.
    if (text.has("name changed in the cloud"))
        return dto("VALIDATION",
                   "This skill's name changed in the cloud. Review the update in Review before taking it.");
    // Once this phrase is present the text cannot reach the general rows. "Cloud sync cache is
    // invalid" gives VALIDATION, because the refusal words are tested before "cache"; a text with
    // neither counts as a network failure.
    if (text.has("cloud sync")) {
        if (text.any({"not allowed", "invalid"})) return dto("VALIDATION", "This cloud sync request is not allowed.");
        if (text.has("cache")) return dto("FILESYSTEM", "The cloud catalog cache could not be opened.");
        return dto("NETWORK", "Quenmarrow could not reach cloud sync.");
    }
    // Must precede the general "download" row, which would report a GitHub problem and point at
    // sourceUrl.
    if (text.has("cloud skill download"))
        return dto("NETWORK", "The cloud skill could not be downloaded and verified.");
    if (text.has("cloud skill update"))
        return dto("NETWORK", "Quenmarrow could not check the cloud library for updates.");
    if (text.has("placement conflict"))
        return dto("CONFLICT",
                   "A folder with this skill's name already exists there and is not managed by Quenmarrow. "
                   "Rename or remove it, then try again.",
                   "destination");
    // A folder whose access must be granted again: the service's requests to
    // choose it again, and the failures of its security-scoped authorization.
    if (text.has("so it can be accessed") ||
        (text.has("security-scoped") && text.any({"authoriz", "security-scoped access"})))
        return dto("PERMISSION", "Choose the folder again in Quenmarrow so it can be accessed again.");
    // The one row whose result is not recoverable: trying again cannot help a build without an
    // updater.
    if (text.any({"updates are unavailable", "updater is not configured"})) {
        auto out = dto("UPDATE_UNAVAILABLE",
                       "Updates are unavailable in this build. Install an official signed release to receive updates.");
        out.recoverable = false;
        return out;
    }
    if (text.has("choose a quenmarrow library"))
        return dto("LIBRARY_UNAVAILABLE", "Choose a Quenmarrow Library before continuing.");
    // Both phrases are required; "detected" alone is too common a word and lets the text fall
    // through to later rows.
    if (text.has("detected") && text.has("overlaps the quenmarrow library"))
        return dto("VALIDATION",
                   "A detected standard agent folder overlaps the Quenmarrow Library. It was not added; choose a "
                   "different library or agent folder.",
                   "agentFolder");
    // Stands above the "changed after" row, since "This copy changed after you reviewed it"
    // contains both phrases and would otherwise get the general plan message. Here it reaches the
    // "this copy" choice.
    if (text.has("you reviewed"))
        return dto(
            "PLAN_STALE",
            text.first_of(
                {{"newer revision",
                  "The cloud has a newer revision than the one you reviewed. Update the skill, then review this copy again."},
                 {"different revision",
                  "The cloud now offers a different revision than the one you reviewed. Review the update again."},
                 {"this update changed", "This update changed since you reviewed it. Review it again."},
                 {"the restore",
                  "The skill or its copies changed after you reviewed the restore. Prepare the restore again."},
                 {"this copy", "This copy changed after you reviewed it. Review the new differences, then choose again."}},
                "This skill or its copies changed after you reviewed the update. Review it again."));
    // Tested before the library copy row: a library copy changed during an update can match both,
    // and then gives PLAN_STALE rather than VALIDATION.
    if (text.has("was changed on this computer while it was being updated"))
        return dto("PLAN_STALE",
                   "A copy of this skill was changed on this computer while it was being updated. It was left as it "
                   "is and waits in Review.");
    if (text.has("library copy of this skill was changed"))
        return dto("VALIDATION",
                   "The library copy of this skill was changed on this computer. Decide it in Review first.");
    if (text.has("update is no longer available"))
        return dto("NOT_FOUND", "This update is no longer available. Nothing was changed.");
    // The blocking update is looked for first, so a text naming both it and an earlier revision
    // asks the user to finish that update instead of claiming that no earlier revision exists.
    if (text.any({"earlier revision", "can be rolled back", "can be unpinned"}))
        return dto("VALIDATION",
                   text.first_of({{"finish or review",
                                   "Finish or review the current update before restoring an earlier revision."},
                                  {"unpinned", "Only downloaded skills can be unpinned."}},
                                 "There is no earlier cloud revision of this skill to restore."));
    if (text.has("this review needs a decision"))
        return dto("VALIDATION", "This review needs a decision; it cannot be dismissed.");
    // Precedes the metadata row, so "metadata changed after" is a stale plan and not a bad
    // selection.
    if (text.any({"changed after", "no longer matches"}))
        return dto("PLAN_STALE", "The files changed after this plan was prepared. Review a fresh plan.");
    if (text.has("change plan has already been handled"))
        return dto("PLAN_STALE",
                   "This plan was already confirmed or cancelled, perhaps in another window. Review a fresh plan.");
    // Above the general "invalid" row, which shares the code and field but would lose the advice
    // on where to move the folder.
    if (text.has("import source"))
        return dto("VALIDATION",
                   "Quenmarrow imports only from the library's Incoming folder or a confirmed agent folder. Move the "
                   "skill folder there, then import it again.",
                   "source");
    if (text.any({"not a symlink", "contains a symlink"}))
        return dto("VALIDATION",
                   "This folder is reached through a symbolic link. Choose the real folder it points to, then try "
                   "again.",
                   "path");
    if (text.has("confirm agent folders"))
        return dto("VALIDATION", "Confirm the agent folders in Settings, then try again.", "path");
    // This is the English text of EPERM, as CoreError::from_os writes it: "Operation not permitted
    // (os error 1)". EACCES reads "Permission denied" and goes to the general permission row
    // below.
    if (text.has("operation not permitted"))
        return dto("PERMISSION",
                   "The system does not allow Quenmarrow to change that folder. Make it writable, then try again.");
    // Covers the system's ENOSPC description and SQLite's "database or disk is full".
    if (text.any({"no space left on device", "disk is full"}))
        return dto("FILESYSTEM", "The disk is full, so nothing was changed. Free some space, then try again.");
    // Broad everyday words, so this row stays below the specific ones but above "invalid":
    // "Invalid tags" then points at the metadata field, not at the source.
    if (text.any({"metadata", "publisher name", "publisher description", "publisher homepage", "pack name",
                  "pack description", "skill name", "short description", "long description", "notes", "categories",
                  "tags", "compatible agents", "artwork", "every pack", "primary pack", "cataloged skill", "matched",
                  "matching this skill"}))
        return dto("VALIDATION", "Review the Quenmarrow metadata selection and try again.", "metadata");
    // "not valid" does not contain "invalid", so without this row such a text could fall through
    // to INTERNAL.
    if (text.has("path is not valid utf-8 text"))
        return dto("VALIDATION",
                   "Quenmarrow can only use folders whose path is valid UTF-8 text. Rename the folder or choose another "
                   "one.");
    // The catalog client's refused session says "rejected"; it is a sign-in
    // problem, not an invalid source, so it must be tested before "reject".
    if (text.has("rejected the signed-in session")) return dto("AUTH", "Sign in to Quenmarrow to continue.");
    if (text.any({"invalid", "unsupported", "reject"}))
        return dto("VALIDATION", "The selected source is not a valid, supported skill.", "source");
    // Catches "Permission denied (os error 13)" and "Read-only file system (os error 30)".
    if (text.any({"permission", "read-only"}))
        return dto("PERMISSION", "Quenmarrow does not have permission to access that location.");
    // Must come before the next row, whose "github" matches the same text and would hide the
    // timeout.
    if (text.has("github import timed out"))
        return dto("NETWORK", "GitHub import timed out. Check your connection and try again.", "sourceUrl");
    if (text.any({"github", "download", "http"}))
        return dto("NETWORK", "The GitHub skill could not be downloaded and validated.", "sourceUrl");
    // A bare "No such file or directory (os error 2)" has neither phrase and ends as INTERNAL.
    if (text.any({"not found", "missing"}))
        return dto("NOT_FOUND", "The requested Quenmarrow item is no longer available.");
    // Reached by empty text too, since no phrase is found in it.
    return dto("INTERNAL", "The native operation could not be completed safely.");
}

}  // namespace quenmarrow
