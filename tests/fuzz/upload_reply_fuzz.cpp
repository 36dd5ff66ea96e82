// Replies to the publishing requests: whatever status and body arrive, every
// outcome carries one of the texts its request may give, and an accepted
// revision has two UUIDs, exactly the organization uploaded to and the
// committed hash. Input: a flags byte (bit 0 linked, bits 1-2 the request:
// revision, metadata, favourite; bit 3 no reply), the status (two bytes,
// big-endian), then the body.
#include <set>
#include <string>

#include "cloud/upload/upload_outcome.h"
#include "fuzz_support.h"

using namespace quenmarrow;
using namespace quenmarrow::cloud::upload;

namespace {

// These fixed values stand for the upload that was sent. The revision mapper gets all three, and
// an accepted revision must return this hash and this organization exactly.
constexpr std::string_view kHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr std::string_view kOrg = "org-1";
constexpr std::string_view kSlug = "my-skill";

bool hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// 8-4-4-4-12 hexadecimal digits of either case.
bool uuid_form(std::string_view text) {
    // Four groups of 4, 4, 4 and 12 digits after the first 8, plus four dashes, make 36, so a
    // wrong length is refused before any position is judged.
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // The test works both ways: a dash position takes nothing but '-', and a dash anywhere
        // else fails because hex() refuses it.
        if (dash ? text[i] != '-' : !hex(text[i])) return false;
    }
    return true;
}

// Joins the five texts shared by the labelled requests, two of them built with the label, to the
// request's own texts. The result is matched whole, so a changed word or label in the mapper must
// be changed here too.
std::set<std::string> texts_for(std::string_view label, std::initializer_list<std::string_view> own) {
    const std::string l(label);
    std::set<std::string> texts = {
        "Sign in again to upload", "This account cannot add skills to this organization",
        "The cloud " + l + " is temporarily unavailable", "The skill is too large for the cloud library",
        "The cloud rejected the " + l};
    for (auto text : own) texts.emplace(text);
    return texts;
}

// Membership is all that is tested: a text from the set passes whichever status led to it.
void check_message(const UploadOutcome& outcome, const std::set<std::string>& texts) {
    fuzz::require(outcome.kind != UploadOutcome::Kind::Done && outcome.kind != UploadOutcome::Kind::Unchanged,
                  "a reply mapped straight to a finished row");
    fuzz::require(texts.contains(outcome.message), "an outcome with a text its request never gives");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Three bytes hold the flags and the status; an input of exactly three gives a reply with an
    // empty body.
    if (size < 3) return 0;
    const bool linked = data[0] & 1;
    // Two bits give 0 to 3, and both 2 and 3 reach the favourite branch below.
    const int request = (data[0] >> 1) & 3;
    const bool none = data[0] & 8;
    // Bytes 0x01 0x99 give 409. The full range 0 to 65535 is kept, so numbers that are no HTTP
    // status are tried as well.
    const auto status = static_cast<std::uint16_t>((data[1] << 8) | data[2]);
    MaybeReply reply;
    // Without a reply, status still holds the decoded number, which is why the checks below test
    // reply before status.
    if (!none) reply = UploadReply{status, std::string(fuzz::text_of(data + 3, size - 3))};

    (void)error_code(fuzz::text_of(data + 3, size - 3));
    if (request == 0) {
        auto mapped = map_revision_reply(reply, {kSlug, kHash, kOrg, linked});
        if (mapped) {
            fuzz::require(reply && (status == 200 || status == 201),
                          "a revision accepted from another reply");
            fuzz::require(uuid_form(mapped->revision_id) && uuid_form(mapped->cloud_skill_id),
                          "an accepted revision without two UUIDs");
            fuzz::require(mapped->organization_id == kOrg, "an accepted revision of another organization");
            fuzz::require(mapped->content_hash == kHash, "an accepted revision of other content");
            fuzz::require(!mapped->version || *mapped->version > 0,
                          "an accepted revision with version 0 or less");
        } else {
            check_message(mapped.error(),
                          texts_for(kUploadLabel, {kUploadOffline, kUploadInProgress, kSkillDeleted,
                                                   kNewerCloudRevision, kUnreadableRevision, kHashMismatch,
                                                   kInvalidRevision, name_taken_message(kSlug)}));
        }
    } else if (request == 1) {
        auto meaning = map_metadata_reply(reply);
        if (auto* confirmed = std::get_if<MetadataConfirmed>(&meaning)) {
            fuzz::require(reply && status == 200, "metadata confirmed by another reply");
            fuzz::require(!confirmed->version || *confirmed->version > 0, "a confirmed version of 0 or less");
        } else if (std::holds_alternative<MetadataDiverged>(meaning)) {
            fuzz::require(reply && status == 409, "a metadata conflict from another reply");
        } else {
            // std::get throws if the variant holds anything but an outcome here, so a further
            // alternative needs its own branch above.
            check_message(std::get<UploadOutcome>(meaning),
                          texts_for(kMetadataLabel, {kMetadataOffline, kMetadataInProgress}));
        }
    } else {
        const bool delivered = favorite_delivered(reply);
        // Equality checks both directions: 204 and 404 must count as delivered, while 300, 409 or
        // no reply must not.
        fuzz::require(delivered == (reply && ((status >= 200 && status <= 299) || status == 404)),
                      "a favourite removed or kept against its reply");
    }
    return 0;
}
