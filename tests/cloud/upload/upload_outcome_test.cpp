// What every reply means, as pure tables: the shared statuses, the revision
// upload's replies and the acceptance of its body, the metadata push's
// replies, and the favourite push's.
#include "cloud/upload/upload_outcome.h"

#include <gtest/gtest.h>

#include <vector>

namespace quenmarrow::cloud::upload {
namespace {

using Kind = UploadOutcome::Kind;

// Feeds hand-written replies to the mapping functions and compares the outcome, so no connection
// is opened and a reply is just a status with a body, or nullopt when none came. The defaults of
// revision_json agree with the hash and organization the tests pass as expected values, so a row
// overrides the one part it is about. The status rows are checked directly through status_outcome,
// and some again through the revision and metadata mappings, which give the same messages with
// their own label. Message texts are written out in most rows, so rewording one means changing its
// rows here too.
constexpr std::string_view kHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr std::string_view kOrg = "org-1";
constexpr std::string_view kRevisionId = "0f8fad5b-d9cb-469f-a165-70867728950e";
// Differs from kRevisionId so that a mapping that swapped the two identifiers would fail the
// comparison.
constexpr std::string_view kSkillId = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// The extra text is spliced in after the content hash, so it must bring its own leading comma, as
// in ,"version":5. Nothing is escaped: a quote or backslash in an argument would change the JSON
// itself.
std::string revision_json(std::string_view extra = "", std::string_view hash = kHash,
                          std::string_view id = kRevisionId, std::string_view skill = kSkillId,
                          std::string_view org = kOrg) {
    return R"({"id":")" + std::string(id) + R"(","skillId":")" + std::string(skill) +
           R"(","organizationId":")" + std::string(org) + R"(","contentHash":")" + std::string(hash) + "\"" +
           std::string(extra) + "}";
}

// The label shows up in the temporary and rejected messages, while the texts for 401, 403 and 413
// are the same for both labels.
TEST(StatusOutcome, EveryRowOfTheTableForBothLabels) {
    for (std::string_view label : {kUploadLabel, kMetadataLabel}) {
        // A std::string copy is needed because the messages are joined with +, which a literal and
        // a string_view do not offer.
        const std::string label_text(label);
        // The rows sit on the edges of the ranges: 500 and 599 are pending while 499 and 600 are
        // failures. Among the 4xx rows just 401, 408 and 429 stay pending; the rest fail for good.
        const struct {
            std::uint16_t status;
            UploadOutcome outcome;
        } rows[] = {
            {401, UploadOutcome::pending("Sign in again to upload")},
            {403, UploadOutcome::failed("This account cannot add skills to this organization")},
            {408, UploadOutcome::pending("The cloud " + label_text + " is temporarily unavailable")},
            {429, UploadOutcome::pending("The cloud " + label_text + " is temporarily unavailable")},
            {500, UploadOutcome::pending("The cloud " + label_text + " is temporarily unavailable")},
            {503, UploadOutcome::pending("The cloud " + label_text + " is temporarily unavailable")},
            {599, UploadOutcome::pending("The cloud " + label_text + " is temporarily unavailable")},
            {413, UploadOutcome::failed("The skill is too large for the cloud library")},
            {302, UploadOutcome::failed("The cloud rejected the " + label_text)},
            {400, UploadOutcome::failed("The cloud rejected the " + label_text)},
            {404, UploadOutcome::failed("The cloud rejected the " + label_text)},
            {499, UploadOutcome::failed("The cloud rejected the " + label_text)},
            {600, UploadOutcome::failed("The cloud rejected the " + label_text)},
        };
        for (const auto& row : rows)
            EXPECT_EQ(status_outcome(row.status, label), row.outcome) << row.status << " " << label;
    }
}

// A 409 is told apart by the error code in its body and then by the linked flag; the other
// statuses here take the shared status messages, and a missing reply counts as offline. 204 is a
// failure although it is a 2xx, because it brings no revision.
TEST(RevisionReply, EachReplyOfTheTable) {
    // 100,000 levels of nesting could exhaust the stack of a parser that recurses without a depth
    // limit. The mapping must come back with an ordinary outcome instead.
    const std::string nested = std::string(100'000, '[') + std::string(100'000, ']');
    const struct {
        MaybeReply reply;
        // Decides between outcomes for the same code: skill_deleted is a name conflict when
        // unlinked but a failure when linked. idempotency_in_progress is pending either way.
        bool linked;
        UploadOutcome outcome;
    } rows[] = {
        {std::nullopt, false, UploadOutcome::pending("Offline: the upload could not reach the cloud")},
        {std::nullopt, true, UploadOutcome::pending("Offline: the upload could not reach the cloud")},
        {UploadReply{409, R"({"error":"idempotency_in_progress"})"}, false,
         UploadOutcome::pending("The cloud is still processing this upload")},
        {UploadReply{409, R"({"error":"idempotency_in_progress"})"}, true,
         UploadOutcome::pending("The cloud is still processing this upload")},
        {UploadReply{409, R"({"error":"slug_taken"})"}, false,
         UploadOutcome::conflict(
             "The name \"my-skill\" is already used by another skill in this cloud organization")},
        {UploadReply{409, R"({"error":"skill_deleted"})"}, false,
         UploadOutcome::conflict(
             "The name \"my-skill\" is already used by another skill in this cloud organization")},
        {UploadReply{409, R"({"error":"skill_deleted"})"}, true,
         UploadOutcome::failed("This skill was deleted from the cloud library")},
        {UploadReply{409, R"({"error":"revision_conflict"})"}, true,
         UploadOutcome::failed(
             "The cloud has a newer revision of this skill. Update it before uploading local changes")},
        {UploadReply{404, "{}"}, true, UploadOutcome::failed("The cloud rejected the upload")},
        {UploadReply{302, ""}, false, UploadOutcome::failed("The cloud rejected the upload")},
        {UploadReply{503, ""}, false, UploadOutcome::pending("The cloud upload is temporarily unavailable")},
        {UploadReply{401, ""}, true, UploadOutcome::pending("Sign in again to upload")},
        {UploadReply{204, ""}, true, UploadOutcome::failed("The cloud rejected the upload")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE((row.reply ? std::to_string(row.reply->status) + " " + row.reply->body : "none") +
                     (row.linked ? " linked" : " unlinked"));
        // The name passed here is the one quoted in the conflict message. The check that no
        // revision came back must precede reading error().
        auto mapped = map_revision_reply(row.reply, {"my-skill", kHash, kOrg, row.linked});
        ASSERT_FALSE(mapped);
        EXPECT_EQ(mapped.error(), row.outcome);
    }
    // Bodies that carry no usable code count as any other 409.
    for (const std::string& body :
         std::vector<std::string>{R"({"error":"IDEMPOTENCY_IN_PROGRESS"})", "null", "{}", "not json",
                                  R"({"error":"skill_deleted","error":"skill_deleted"})", R"({"error":null})",
                                  R"({"error":"skill_deleted "})", nested}) {
        // Cut to 40 characters so that a failure does not print the 200,000 brackets of the nested
        // body.
        SCOPED_TRACE(body.substr(0, 40));
        // The code must match exactly: upper case or a trailing space makes it unknown, and a
        // repeated error key voids it even when both values agree. Without a code the linked flag
        // alone decides, giving the newer-revision message here and a conflict in the next check.
        EXPECT_EQ(map_revision_reply(UploadReply{409, body}, {"my-skill", kHash, kOrg, true}).error().message,
                  kNewerCloudRevision);
        EXPECT_EQ(map_revision_reply(UploadReply{409, body}, {"my-skill", kHash, kOrg, false}).error().kind,
                  Kind::Conflict);
    }
}

// Each body is tried with both 200 and 201, which mean the same for a revision upload.
TEST(RevisionReply, AcceptedBodiesGiveTheRevision) {
    std::string upper(kHash);
    // The cast to unsigned char matters because std::toupper is undefined for negative values
    // other than EOF. The row using this text shows that hashes compare without regard to case and
    // that the result carries the lower-case form.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const struct {
        std::string body;
        // Only a positive version is kept: absent, null, 0 and -4 all give nullopt without
        // refusing the body. 9223372036854775807 is the largest value that fits.
        std::optional<std::int64_t> version;
    } rows[] = {
        {revision_json(), std::nullopt},
        {revision_json("", upper), std::nullopt},
        {revision_json(R"(,"version":0)"), std::nullopt},
        {revision_json(R"(,"version":null)"), std::nullopt},
        {revision_json(R"(,"version":-4)"), std::nullopt},
        {revision_json(R"(,"version":5)"), 5},
        {revision_json(R"(,"extra":{"nested":[1,2]},"version":9223372036854775807)"), INT64_MAX},
    };
    for (const auto& row : rows) {
        for (std::uint16_t status : {200, 201}) {
            SCOPED_TRACE(std::to_string(status) + " " + row.body);
            auto accepted =
                map_revision_reply(UploadReply{status, row.body}, {"my-skill", kHash, kOrg, false});
            // Stops this test before the result is dereferenced, since a refused body holds no
            // revision.
            ASSERT_TRUE(accepted) << accepted.error().message;
            // The parentheses keep the commas inside the braces from being taken as separate macro
            // arguments.
            EXPECT_EQ(*accepted, (AcceptedRevision{std::string(kRevisionId), std::string(kSkillId),
                                                   std::string(kOrg), std::string(kHash), row.version}));
        }
    }
    // Identifiers of either case are UUIDs, and are kept as sent.
    auto upper_ids =
        accept_revision(revision_json("", kHash, "0F8FAD5B-D9CB-469F-A165-70867728950E"), kHash, kOrg);
    ASSERT_TRUE(upper_ids);
    // Unlike the hash, an identifier is not folded to lower case.
    EXPECT_EQ(upper_ids->revision_id, "0F8FAD5B-D9CB-469F-A165-70867728950E");
}

// The three groups follow the order of the checks: the body must be readable, then its hash must
// match, then its identifiers and organization must be valid. A body with several faults reports
// the first one.
TEST(RevisionReply, RefusedBodiesFailInTheOrderOfTheChecks) {
    const std::string valid = revision_json();
    // The padding makes the JSON longer than the limit, and the cut leaves exactly
    // kMaxUploadReplyBytes bytes, ending inside the padding string. A reply truncated at the limit
    // is therefore unreadable, even though the needed members come first.
    const std::string cut = revision_json(R"(,"padding":")" + std::string(kMaxUploadReplyBytes, 'p') + "\"")
                                .substr(0, kMaxUploadReplyBytes);
    // A repeated id is refused even with an equal value, and so is a NUL after the closing brace.
    // A version of the wrong type or above INT64_MAX, such as 9223372036854775808, spoils the
    // whole body, whereas 0 or null is merely ignored.
    const std::string unreadable[] = {
        "not json",
        "[]",
        "null",
        std::string(100'000, '[') + std::string(100'000, ']'),
        valid + std::string(1, '\0'),
        revision_json(R"(,"id":"0f8fad5b-d9cb-469f-a165-70867728950e")"),
        revision_json(R"(,"version":1.5)"),
        revision_json(R"(,"version":"2")"),
        revision_json(R"(,"version":18446744073709551616)"),
        revision_json(R"(,"version":9223372036854775808)"),
        R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","skillId":"7c9e6679-7425-40de-944b-e07fc1f90ae7",)"
        R"("organizationId":"org-1"})",
        R"({"id":1,"skillId":"x","organizationId":"org-1","contentHash":"x"})",
        cut,
    };
    for (const auto& body : unreadable)
        EXPECT_EQ(accept_revision(body, kHash, kOrg).error(),
                  UploadOutcome::failed(std::string(kUnreadableRevision)))
            << body.substr(0, 60);

    std::string with_g(kHash);
    // Keeps the length at 64 so that the character alone makes the hash wrong.
    with_g[10] = 'g';
    // A hash that is too short, one that is not hexadecimal and a well-formed one for other
    // content all give the same message.
    const std::string mismatched[] = {
        revision_json("", kHash.substr(0, 63)),
        revision_json("", with_g),
        revision_json("", std::string(64, 'a')),
        // The hash is checked before the identifiers.
        revision_json("", std::string(64, 'a'), "not-a-uuid"),
    };
    for (const auto& body : mismatched)
        EXPECT_EQ(accept_revision(body, kHash, kOrg).error(),
                  UploadOutcome::failed(std::string(kHashMismatch)))
            << body;

    // The second row is one digit short and the third has no dashes. ORG-1 is refused against
    // org-1, so the organization is compared with regard to case, unlike the hash.
    const std::string invalid[] = {
        revision_json("", kHash, "not-a-uuid"),
        revision_json("", kHash, "0f8fad5b-d9cb-469f-a165-70867728950"),
        revision_json("", kHash, kRevisionId, "0f8fad5bd9cb469fa16570867728950e"),
        revision_json("", kHash, kRevisionId, kSkillId, "ORG-1"),
        revision_json("", kHash, kRevisionId, kSkillId, "org-2"),
    };
    for (const auto& body : invalid)
        EXPECT_EQ(accept_revision(body, kHash, kOrg).error(),
                  UploadOutcome::failed(std::string(kInvalidRevision)))
            << body;
}

// A 200 confirms the push whatever its body holds; the body only adds a version if it has a single
// positive integer one. This is looser than the revision upload, where a version of the wrong type
// is refused. It is stricter on status, as 201 fails here.
TEST(MetadataReply, EachReplyOfTheTable) {
    using Meaning = MetadataReplyMeaning;
    const struct {
        MaybeReply reply;
        // Holds an outcome, a confirmation or a divergence. Any tested 409 other than
        // idempotency_in_progress means diverged, including one whose body cannot be parsed.
        Meaning meaning;
    } rows[] = {
        {std::nullopt, UploadOutcome::pending("Offline: the skill details could not reach the cloud")},
        {UploadReply{200, R"({"metadataVersion":4})"}, MetadataConfirmed{4}},
        {UploadReply{200, R"({"metadataVersion":4,"other":[]})"}, MetadataConfirmed{4}},
        {UploadReply{200, R"({"metadataVersion":0})"}, MetadataConfirmed{}},
        {UploadReply{200, R"({"metadataVersion":-2})"}, MetadataConfirmed{}},
        {UploadReply{200, R"({"metadataVersion":null})"}, MetadataConfirmed{}},
        {UploadReply{200, R"({"metadataVersion":"8"})"}, MetadataConfirmed{}},
        {UploadReply{200, R"({"metadataVersion":1,"metadataVersion":1})"}, MetadataConfirmed{}},
        {UploadReply{200, "null"}, MetadataConfirmed{}},
        {UploadReply{200, "\"8\""}, MetadataConfirmed{}},
        {UploadReply{200, "not json"}, MetadataConfirmed{}},
        {UploadReply{200, "{}"}, MetadataConfirmed{}},
        {UploadReply{409, R"({"error":"idempotency_in_progress"})"},
         UploadOutcome::pending("The cloud is still applying the skill details")},
        {UploadReply{409, R"({"error":"metadata_conflict"})"}, MetadataDiverged{}},
        {UploadReply{409, R"({"error":"IDEMPOTENCY_IN_PROGRESS"})"}, MetadataDiverged{}},
        {UploadReply{409, "not json"}, MetadataDiverged{}},
        {UploadReply{201, R"({"metadataVersion":4})"},
         UploadOutcome::failed("The cloud rejected the metadata update")},
        {UploadReply{503, ""},
         UploadOutcome::pending("The cloud metadata update is temporarily unavailable")},
        {UploadReply{404, ""}, UploadOutcome::failed("The cloud rejected the metadata update")},
        {UploadReply{413, ""}, UploadOutcome::failed("The skill is too large for the cloud library")},
    };
    for (const auto& row : rows)
        EXPECT_EQ(map_metadata_reply(row.reply), row.meaning)
            << (row.reply ? std::to_string(row.reply->status) + " " + row.reply->body : "none");
}

// The status alone decides, so the bodies are empty. 404 counts as delivered along with the 2xx
// range.
TEST(FavoriteReply, TakenOrGoneRemovesTheFavouriteAnythingElseKeepsIt) {
    for (std::uint16_t status : {200, 201, 204, 299, 404})
        EXPECT_TRUE(favorite_delivered(UploadReply{status, ""})) << status;
    // 199 and 300 are the neighbours of the accepted range. The sign-in, conflict and server
    // errors must keep the favourite so that it is not lost.
    for (std::uint16_t status : {199, 300, 302, 401, 403, 409, 500, 503})
        EXPECT_FALSE(favorite_delivered(UploadReply{status, ""})) << status;
    // No reply proves nothing about delivery, so the favourite stays.
    EXPECT_FALSE(favorite_delivered(std::nullopt));
}

}  // namespace
}  // namespace quenmarrow::cloud::upload
