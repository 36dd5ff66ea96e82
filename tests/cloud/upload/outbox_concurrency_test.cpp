// The outbox pass beside other work: a pass asked for while one runs, a local
// edit or a new revision arriving while a request is held, and an upload
// client that throws in the middle of a pass.
#include <gmock/gmock.h>

#include <future>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "cloud/upload/outbox_fixture.h"

namespace quenmarrow::cloud::upload {
namespace {

using ::testing::ElementsAre;
using Json = nlohmann::json;
using testing_support::kPersonal;

// The production client, throwing instead of its nth revision upload (after `meanwhile`).
class ThrowingUpload final : public UploadHttp {
public:
    // `nth` counts from 1, since the counter is raised before it is compared.
    ThrowingUpload(int nth, std::function<void()> meanwhile) : nth_(nth), meanwhile_(std::move(meanwhile)) {}
    MaybeReply post_revision(std::string_view url, std::string_view token, std::string_view key,
                             std::string_view expected, std::string bundle,
                             std::chrono::milliseconds timeout) const override {
        // The failing call runs `meanwhile` while the pass is still inside its request, then
        // throws without forwarding anything, so the fake never sees that upload. Later calls go
        // through again.
        if (++posts_ == nth_) {
            meanwhile_();
            throw std::runtime_error("the client broke");
        }
        return inner_.post_revision(url, token, key, expected, std::move(bundle), timeout);
    }
    MaybeReply patch_json(std::string_view url, std::string_view token, std::string_view key, std::string body,
                          std::chrono::milliseconds timeout) const override {
        return inner_.patch_json(url, token, key, std::move(body), timeout);
    }
    MaybeReply put_json(std::string_view url, std::string_view token, std::string_view key, std::string body,
                        std::chrono::milliseconds timeout) const override {
        return inner_.put_json(url, token, key, std::move(body), timeout);
    }

private:
    HttpUploadClient inner_;
    int nth_;
    std::function<void()> meanwhile_;
    // Mutable because the interface's methods are const. Only revision uploads are counted;
    // patches and puts pass straight through.
    mutable int posts_ = 0;
};

class OutboxConcurrency : public testing_support::OutboxFixture {
protected:
    // A pass started on another thread, held at the fake's first request of `route`.
    std::future<Result<std::size_t>> held_pass(const std::string& route) {
        // Set before the thread starts, or the first request could slip past without being held.
        fake.set_write_knobs(route, {.hold = 1});
        auto pass = std::async(std::launch::async, [this] { return run(); });
        // Returns only when the pass is inside its request, so whatever the test does next falls
        // between sending and answer. The caller has to release the writes before waiting for the
        // result.
        EXPECT_TRUE(fake.wait_for_held_writes(1));
        return pass;
    }
    // Waits for the pass and gives the number of rows it handled. An error is reported here and
    // turned into 999, which matches none of the expected counts.
    static std::size_t finished(std::future<Result<std::size_t>>& pass) {
        auto handled = pass.get();
        EXPECT_TRUE(handled) << handled.error().message();
        return handled ? *handled : 999;
    }
};

TEST_F(OutboxConcurrency, APassAskedForWhileOneRunsIsItsNextIteration) {
    committed("u1", "First");
    committed("u2", "Second");
    queue("u1");
    queue("u2");
    // Starts "u2" as failed rather than pending, so that the request made with `true` has a row of
    // its own to bring in.
    sql("UPDATE cloud_outbox SET status = 'failed' WHERE skill_id = 'u2'");
    auto pass = held_pass("upload");
    auto folded = run(true);
    ASSERT_TRUE(folded);
    // The second call does no work itself and returns at once with 0. Its rows are counted by the
    // running pass, which therefore ends with 2.
    EXPECT_EQ(*folded, 0u);
    fake.release_writes();
    EXPECT_EQ(finished(pass), 2u);
    EXPECT_EQ(row("u1"), "gone");
    EXPECT_EQ(row("u2"), "gone");
}

TEST_F(OutboxConcurrency, ALocalEditDuringAHeldPushWaitsForTheNextOne) {
    linked("l1");
    queue("l1");
    auto pass = held_pass("metadata");
    // The request with the old title has already left, so its answer must not mark this edit as
    // sent.
    save_title("l1", "Edited meanwhile");
    fake.release_writes();
    EXPECT_EQ(finished(pass), 1u);
    EXPECT_EQ(row("l1"), "pending|NULL|0");
    // The link is still dirty, but version 4 has been recorded. The next push names that version
    // as the expected one, which is why it does not conflict.
    EXPECT_EQ(link("l1", "metadata_dirty || ' ' || cloud_metadata_version"), "1 4");

    EXPECT_EQ(run().value_or(0), 1u);
    const auto sent = fake.writes();
    ASSERT_EQ(sent.size(), 2u);
    // Body and expected version have both changed, so the second push needs a new key; with the
    // old one it would be given the first push's stored answer.
    EXPECT_NE(header(sent[0], "idempotency-key"), header(sent[1], "idempotency-key"));
    const Json second = Json::parse(sent[1].body);
    EXPECT_EQ(second["title"], "Edited meanwhile");
    EXPECT_EQ(second["expectedMetadataVersion"], 4);
    EXPECT_EQ(row("l1"), "gone");
    EXPECT_EQ(link("l1", "metadata_dirty"), "0");
}

TEST_F(OutboxConcurrency, ARevisionConfirmedDuringAnUploadKeepsItsRow) {
    committed("u1", "Unpublished");
    queue("u1");
    auto pass = held_pass("upload");
    // Queued while the first upload is held. The skill still has a single outbox row, now carrying
    // the newer hash.
    const std::string newer = committed("u1", "Unpublished", "newer");
    queue("u1");
    fake.release_writes();
    EXPECT_EQ(finished(pass), 1u);
    // Finishing the older upload must not remove a row that has since moved to another hash, or
    // the newer revision would never be sent.
    EXPECT_THAT(rows("SELECT content_hash || ' ' || status FROM cloud_outbox WHERE skill_id = 'u1'"),
              ElementsAre(newer + " pending"));

    EXPECT_EQ(run().value_or(0), 1u);
    EXPECT_EQ(row("u1"), "gone");
    const auto cloud = fake.skill(kPersonal, "unpublished").value();
    // Both revisions reached the cloud in order, and the link ends on the second one's hash.
    ASSERT_EQ(cloud.revisions.size(), 2u);
    EXPECT_EQ(cloud.revisions[1].content_hash, newer);
    EXPECT_EQ(link("u1", "cloud_revision_hash"), newer);
}

TEST_F(OutboxConcurrency, AThrowingClientEndsThePassAndDropsWhatWasAskedMeanwhile) {
    for (const auto* id : {"u1", "u2", "u3"}) {
        committed(id, id);
        queue(id);
    }
    bool folded = false;
    // `begin_outbox_pass` returning false means that a pass is already running and has taken the
    // request on, so `folded` records its negation. The client breaks on the second upload, that
    // of "u2".
    upload_http = std::make_shared<ThrowingUpload>(2, [&] { folded = !service->begin_outbox_pass(false); });
    auto failed = run();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "Cloud upload task failed");
    EXPECT_TRUE(folded) << "the request made meanwhile joined the running pass";
    // "u1" was finished before the throw and stays finished. "u2" and "u3" remain pending with
    // nothing recorded against them, so the failure costs them no attempt.
    EXPECT_EQ(row("u1"), "gone");
    EXPECT_EQ(row("u2"), "pending|NULL|0");
    EXPECT_EQ(row("u3"), "pending|NULL|0");

    // The owed rerun went with the pass: a new one starts, and handles the rest.
    upload_http = std::make_shared<HttpUploadClient>();
    // A result of 2 also shows that the broken pass no longer counts as running, since a call that
    // only joined it would return 0.
    EXPECT_EQ(run().value_or(0), 2u);
    EXPECT_EQ(row("u2"), "gone");
    EXPECT_EQ(row("u3"), "gone");
    // "u2" has a single POST because the failed attempt never reached the fake. Within each skill
    // the bundle goes before its metadata.
    EXPECT_THAT(writes(), ElementsAre("POST " + testing::FakeCloud::revisions_path(kPersonal, "u1"),
                                      "PATCH " + testing::FakeCloud::skill_path(kPersonal, "u1"),
                                      "POST " + testing::FakeCloud::revisions_path(kPersonal, "u2"),
                                      "PATCH " + testing::FakeCloud::skill_path(kPersonal, "u2"),
                                      "POST " + testing::FakeCloud::revisions_path(kPersonal, "u3"),
                                      "PATCH " + testing::FakeCloud::skill_path(kPersonal, "u3")));
}

}  // namespace
}  // namespace quenmarrow::cloud::upload
