// Where each publishing request goes and how long it may take, as an
// UploadHttp that records its calls sees them.
#include "cloud/upload/upload_requests.h"

#include <gmock/gmock.h>

#include <vector>

namespace quenmarrow::cloud::upload {
namespace {

// Sends the three publishing requests through a fake transport that stores each call and answers
// 200 with an empty object. The test then compares the stored list with the expected calls, using
// the defaulted equality, which covers every field including the timeout. Texts are held as
// strings because the transport receives views that need not outlive the call.
struct Call {
    std::string op, url, token, key, expected, body;
    std::chrono::milliseconds timeout;

    bool operator==(const Call&) const = default;
};

class RecordingHttp final : public UploadHttp {
public:
    MaybeReply post_revision(std::string_view url, std::string_view token, std::string_view key,
                             std::string_view expected, std::string bundle,
                             std::chrono::milliseconds timeout) const override {
        // The braces fill Call by position, so these values must follow the order of its fields;
        // several are strings, and a swap would still compile.
        return record({"POST", std::string(url), std::string(token), std::string(key), std::string(expected),
                       std::move(bundle), timeout});
    }
    MaybeReply patch_json(std::string_view url, std::string_view token, std::string_view key,
                          std::string body, std::chrono::milliseconds timeout) const override {
        // PATCH and PUT take no expected revision, so that field is stored as empty text.
        return record(
            {"PATCH", std::string(url), std::string(token), std::string(key), "", std::move(body), timeout});
    }
    MaybeReply put_json(std::string_view url, std::string_view token, std::string_view key, std::string body,
                        std::chrono::milliseconds timeout) const override {
        return record(
            {"PUT", std::string(url), std::string(token), std::string(key), "", std::move(body), timeout});
    }

    // Mutable because the overridden methods are const yet have to record.
    mutable std::vector<Call> calls;

private:
    MaybeReply record(Call call) const {
        calls.push_back(std::move(call));
        return UploadReply{200, "{}"};
    }
};

TEST(UploadRequests, EachGoesToItsUrlWithItsTimeout) {
    using std::chrono::seconds;
    RecordingHttp http;
    // The colon in the organization is there to show that it reaches the URL as it stands, not
    // percent-encoded.
    const CloudSkillAddress skill{"https://api.example.test", "tok", "org:1", "my-skill"};
    EXPECT_EQ(send_revision_upload(http, skill, "k1", "rev-0", "tar"), (UploadReply{200, "{}"}));
    send_metadata_push(http, skill, "k2", R"({"title":"T"})");
    send_favorite_push(http, skill, "k3", R"({"favorite":false})");
    const std::string base = "https://api.example.test/v1/organizations/org:1/skills/my-skill";
    // ElementsAre checks the number and order of calls as well as their content. The seconds
    // convert to the milliseconds of Call, so 120 becomes 120000.
    EXPECT_THAT(http.calls,
                ::testing::ElementsAre(
                    Call{"POST", base + "/revisions", "tok", "k1", "rev-0", "tar", seconds(120)},
                    Call{"PATCH", base, "tok", "k2", "", R"({"title":"T"})", seconds(20)},
                    Call{"PUT", base + "/favorite", "tok", "k3", "", R"({"favorite":false})", seconds(20)}));
}

}  // namespace
}  // namespace quenmarrow::cloud::upload
