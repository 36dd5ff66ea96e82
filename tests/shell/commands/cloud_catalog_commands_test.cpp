// The catalog commands through the real router, signed in on the HTTPS fake:
// signed out answers null (and still wakes the sync loop), failures map to
// INTERNAL or AUTH, roles are stored before the organizations are answered
// and their failure changes nothing, and hostile bodies write nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "cloud/sync/cloud_sync_scheduler.h"
#include "support/command_harness.h"
#include "support/fake_cloud.h"
#include "support/fake_cloud_auth.h"
#include "support/library_skill_rows.h"
#include "support/memory_secret_store.h"
#include "support/trusted_ca.h"

namespace quenmarrow::shell {
namespace {

using namespace std::chrono;
using testing::CommandHarness;
using testing::FakeCloud;
using testing::RouteKnobs;

// Failing calls are compared with this as whole text, so its wording and key order count as well
// as its code.
const std::string kInternal =
    R"({"code":"INTERNAL","message":"The native operation could not be completed safely.","recoverable":true})";
const std::string kAuth = R"({"code":"AUTH","message":"Sign in to Quenmarrow to continue.","recoverable":true})";

// Joins the pieces with no JSON escaping, so id and role must hold no quote or backslash, and
// personal goes in as a bare true or false. For example ("t1", "admin", false) gives id and slug
// "t1", name "Name t1", role "admin" and personal false.
std::string organization(const std::string& id, const std::string& role, bool personal) {
    return R"({"id":")" + id + R"(","name":"Name )" + id + R"(","slug":")" + id + R"(","role":")" + role +
           R"(","personal":)" + (personal ? "true" : "false") + "}";
}
// The personal entry stands in the middle, so an answer that merely kept the served order would
// fail the personal-first test.
const std::string kThree = R"({"organizations":[)" + organization("t1", "admin", false) + "," +
                           organization("p", "owner", true) + "," + organization("t2", "member", false) + "]}";
// Every organization serves this same body, so a full library holds one skill per organization,
// all three with the id s1.
const std::string kSkill = R"({"skills":[{"id":"s1","title":"One","slug":"one","favorite":false}]})";

// Signed in by default. A test or subclass takes away one condition of that, so what it sees can
// be put down to that one change.
class CloudCatalogCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // The stored token must be one the fake has issued. Tests sign out by clearing the stored
        // one or by making the token route refuse it.
        store->refresh_token = "refresh-start";
        fake.issue_refresh_token("refresh-start");
        // token_timeout() and configured() are virtual and are called here, not in a constructor,
        // so the overrides of a derived fixture take effect.
        auth = std::make_shared<cloud::CloudAuth>(
            testing::fake_cloud_auth(fake, store, token_timeout(), configured()));
        harness.state->manage(auth);
        fake.set_organizations(kThree);
        for (const char* id : {"t1", "p", "t2"}) fake.set_skills(id, 200, kSkill);
    }
    virtual bool configured() const { return true; }
    // Generous, so a loaded machine's slow handshake is not taken for a slow token service.
    virtual milliseconds token_timeout() const { return seconds(5); }
    // A library whose skill l1 is linked to t1's s1 and l2 to t2.
    void linked_library() {
        // The inserted rows name no organization_role, so roles() shows "-" for both until a
        // command stores one. l1 points at s1, which t1 serves, while l2 points at sx, which no
        // body here contains.
        harness.choose_library();
        testing::committed_skill(harness.library, "l1", "Linked", "h1");
        testing::committed_skill(harness.library, "l2", "Other", "h2");
        testing::run_sql_script(testing::library_database(harness.library),
                                "INSERT INTO cloud_links (skill_id, organization_id, organization_name, "
                                "organization_kind, cloud_skill_id, slug) VALUES ('l1', 't1', 'T1', 'team', 's1', "
                                "'one'), ('l2', 't2', 'T2', 'team', 'sx', 'x')");
    }
    // COALESCE turns a role that was never stored into "-", and the ordering by skill_id lets
    // tests compare the whole vector.
    std::vector<std::string> roles() {
        return testing::query_rows(testing::library_database(harness.library),
                                   "SELECT skill_id || ':' || COALESCE(organization_role, '-') FROM cloud_links "
                                   "ORDER BY skill_id");
    }
    // A rejected envelope fails the test here but does not stop it, so the caller carries on with
    // whatever value the envelope had, null if it had none.
    nlohmann::json value(const std::string& envelope) {
        auto parsed = nlohmann::json::parse(envelope);
        EXPECT_TRUE(parsed["ok"].get<bool>()) << envelope;
        return parsed["value"];
    }

    // The declaration order matters: trusted and fake are both built from ca, so it must come
    // first, and it is destroyed after them.
    std::shared_ptr<testing::TestCa> ca = std::make_shared<testing::TestCa>();
    testing::TrustedCa trusted{*ca};
    FakeCloud fake{ca};
    std::shared_ptr<testing::MemorySecretStore> store = std::make_shared<testing::MemorySecretStore>();
    CommandHarness harness;
    std::shared_ptr<cloud::CloudAuth> auth;
};

// Both commands must answer null without asking the catalog. The second round shows that a
// signed-out answer is repeatable and that a later load raises the wake again.
void expect_signed_out(CommandHarness& harness, const FakeCloud& fake) {
    auto scheduler = std::make_shared<cloud::sync::CloudSyncScheduler>();
    ASSERT_TRUE(harness.state->manage(scheduler));
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(harness.call("cloud_organizations"), CommandHarness::ok("null"));
        EXPECT_EQ(harness.call("cloud_library"), CommandHarness::ok("null"));
        // A zero wait only polls, so the wake must already have been raised when the command
        // returned.
        EXPECT_TRUE(scheduler->wake->wait_for(milliseconds(0)));
    }
    EXPECT_EQ(fake.catalog_requests(), 0u);
}

// The page loads the library again for the loop's own events: that load must
// not start the next pass while one runs or within a minute of its report.
TEST_F(CloudCatalogCommands, ALibraryLoadLeavesTheLoopAsleepDuringAndJustAfterAPass) {
    // Signed out, a load answers null without needing any catalog body, which leaves the wake as
    // the only thing measured.
    store->refresh_token.reset();
    auto scheduler = std::make_shared<cloud::sync::CloudSyncScheduler>();
    // The clock lambda shares ownership of this counter, so it stays valid for as long as the
    // activity keeps the clock, and the atomic lets another thread read it while the test moves
    // time.
    auto now = std::make_shared<std::atomic<std::int64_t>>(0);
    scheduler->activity->set_clock([now] { return steady_clock::time_point(milliseconds(now->load())); });
    ASSERT_TRUE(harness.state->manage(scheduler));
    // A successful wait also uses up the wake: the first check returns true and the next false
    // with no reset between them. Each check therefore starts from a sleeping loop.
    const auto woken_by_a_load = [&] {
        EXPECT_EQ(harness.call("cloud_library"), CommandHarness::ok("null"));
        return scheduler->wake->wait_for(milliseconds(0));
    };
    EXPECT_TRUE(woken_by_a_load()) << "before any pass";
    scheduler->activity->pass_started();
    EXPECT_FALSE(woken_by_a_load()) << "during a pass";
    // The report falls at clock 0. At 59,999 ms a load is still inside the minute, and at 60,000
    // ms it wakes the loop again.
    scheduler->activity->pass_reported();
    *now += 59'999;
    EXPECT_FALSE(woken_by_a_load()) << "within a minute of the report";
    *now += 1;
    // The load one millisecond earlier did not restart the minute, which counts from the report
    // alone.
    EXPECT_TRUE(woken_by_a_load()) << "a minute after the report";
}

// The refresh token is still stored and still valid at the fake, so the signed-out answer comes
// from the missing configuration alone.
class NotConfigured : public CloudCatalogCommands {
    bool configured() const override { return false; }
};

TEST_F(NotConfigured, IsSignedOut) { expect_signed_out(harness, fake); }

TEST_F(CloudCatalogCommands, WithoutARefreshTokenIsSignedOut) {
    store->refresh_token.reset();
    expect_signed_out(harness, fake);
}

// An invalid_grant refusal means the session is over, so it counts as signed out and answers null,
// unlike a token service that fails to answer in time.
TEST_F(CloudCatalogCommands, ARefusedRefreshTokenIsSignedOut) {
    RouteKnobs refused;
    refused.status = 400;
    refused.body = R"({"error":"invalid_grant"})";
    fake.set_knobs("token", refused);
    expect_signed_out(harness, fake);
}

class ShortTokenTimeout : public CloudCatalogCommands {
    milliseconds token_timeout() const override { return milliseconds(300); }
};

// The 800 ms delay outlasts this fixture's 300 ms limit. A timeout says nothing about whether the
// session is still good, so both commands report an error instead of null.
TEST_F(ShortTokenTimeout, ATokenServiceTooSlowIsInternal) {
    RouteKnobs slow;
    slow.delay = milliseconds(800);
    fake.set_knobs("token", slow);
    EXPECT_EQ(harness.call("cloud_organizations"), CommandHarness::error(kInternal));
    EXPECT_EQ(harness.call("cloud_library"), CommandHarness::error(kInternal));
}

TEST_F(CloudCatalogCommands, OrganizationsArePersonalFirstWithRolesStoredBeforeTheAnswer) {
    linked_library();
    const auto answered = value(harness.call("cloud_organizations"));
    ASSERT_EQ(answered.size(), 3u);
    EXPECT_EQ(answered[0]["id"], "p");
    EXPECT_EQ(answered[1]["id"], "t1");
    EXPECT_EQ(answered[2]["id"], "t2");
    EXPECT_EQ(answered[0].dump().find(R"("personal":true)") != std::string::npos, true);
    EXPECT_FALSE(answered[1]["personal"].get<bool>());
    EXPECT_FALSE(answered[2]["personal"].get<bool>());
    // l1 belongs to t1 and l2 to t2, so they take those organizations' roles. The personal
    // organization's owner role has no link to land on.
    EXPECT_EQ(roles(), (std::vector<std::string>{"l1:admin", "l2:member"}));

    const auto library = value(harness.call("cloud_library"));
    ASSERT_TRUE(library.is_object());
    EXPECT_EQ(library["skills"].size(), 3u);
    std::size_t linked = 0;
    for (const auto& skill : library["skills"])
        if (!skill["cloud"]["localSkillId"].is_null()) ++linked;
    // All three skills carry the id s1, but only t1's matches l1. Matching by skill id without the
    // organization would count three, and l2's sx matches nothing.
    EXPECT_EQ(linked, 1u);
}

// Signed in with no organizations must stay distinct from signed out: the list is [] and the
// library is a ready object with no skills, where signed out gives null for both.
TEST_F(CloudCatalogCommands, NoOrganizationsIsAnEmptyListAndAnEmptyLibrary) {
    fake.set_organizations(R"({"organizations":[]})");
    EXPECT_EQ(harness.call("cloud_organizations"), CommandHarness::ok("[]"));
    const auto library = value(harness.call("cloud_library"));
    EXPECT_TRUE(library["skills"].empty());
    EXPECT_TRUE(library["publishers"].empty());
    EXPECT_TRUE(library["packs"].empty());
    EXPECT_EQ(library["library"]["status"], "ready");
    EXPECT_EQ(library["library"]["skillCount"], 0);
}

TEST_F(CloudCatalogCommands, RefusalsAndFailures) {
    linked_library();
    RouteKnobs refused;
    refused.status = 401;
    fake.set_knobs("organizations", refused);
    EXPECT_EQ(harness.call("cloud_organizations"), CommandHarness::error(kAuth));
    EXPECT_EQ(harness.call("cloud_library"), CommandHarness::error(kAuth));
    EXPECT_EQ(roles(), (std::vector<std::string>{"l1:-", "l2:-"}));
    // Empty knobs lift the 401, so the cases below depend only on the skills route of t2.
    fake.set_knobs("organizations", {});

    // A 403 drops only that organization's skills, leaving 3 - 1 = 2, while the 500 below fails
    // the whole library. The organization list never depends on either.
    fake.set_skills("t2", 403, "{}");
    EXPECT_EQ(value(harness.call("cloud_organizations")).size(), 3u);
    EXPECT_EQ(value(harness.call("cloud_library"))["skills"].size(), 2u);
    fake.set_skills("t2", 500, "{}");
    EXPECT_EQ(value(harness.call("cloud_organizations")).size(), 3u);
    EXPECT_EQ(harness.call("cloud_library"), CommandHarness::error(kInternal));
}

TEST_F(CloudCatalogCommands, AnUnusableLibraryLeavesTheAnswersAlone) {
    // No library: the list, and every skill cloud only.
    EXPECT_EQ(value(harness.call("cloud_organizations")).size(), 3u);
    for (const auto& skill : value(harness.call("cloud_library"))["skills"]) {
        EXPECT_EQ(skill["cloud"]["syncStatus"], "cloud_only");
        EXPECT_TRUE(skill["cloud"]["localSkillId"].is_null());
    }
    linked_library();
    const std::string data = harness.library + "/Library Data";
    // The database is moved aside first to free its name, then a directory takes that name so it
    // cannot be opened as a file. Removing the -wal file is no error if there is none.
    std::filesystem::rename(data + "/quenmarrow.sqlite", data + "/moved.sqlite");
    std::filesystem::remove(data + "/quenmarrow.sqlite-wal");
    testing::make_dirs(data + "/quenmarrow.sqlite");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(value(harness.call("cloud_organizations")).size(), 3u);
    const auto library = value(harness.call("cloud_library"));
    // Neither command may write to stderr about the unusable database.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    for (const auto& skill : library["skills"])
        EXPECT_TRUE(skill["cloud"]["localSkillId"].is_null());

    // remove deletes a directory only when it is empty, and it must go before the real database
    // can be renamed back.
    std::filesystem::remove(data + "/quenmarrow.sqlite");
    std::filesystem::rename(data + "/moved.sqlite", data + "/quenmarrow.sqlite");
    std::filesystem::remove(data + "/plan-execution.lock");
    // The second obstacle: the database is readable again, but a directory stands where the lock
    // file belongs. Both answers must still be complete.
    testing::make_dirs(data + "/plan-execution.lock");
    EXPECT_EQ(value(harness.call("cloud_organizations")).size(), 3u);
    EXPECT_EQ(value(harness.call("cloud_library"))["skills"].size(), 3u);
}

// Both commands are sent before either is waited for. The count rises by exactly 2, so each makes
// its own organizations request and neither repeats it.
TEST_F(CloudCatalogCommands, BothAtOnceEachAskOnce) {
    const auto before = fake.count(FakeCloud::kOrganizationsPath);
    auto organizations = harness.send("cloud_organizations");
    auto library = harness.send("cloud_library");
    EXPECT_EQ(value(CommandHarness::wait(organizations)).size(), 3u);
    EXPECT_EQ(value(CommandHarness::wait(library))["skills"].size(), 3u);
    EXPECT_EQ(fake.count(FakeCloud::kOrganizationsPath), before + 2);
}

TEST_F(CloudCatalogCommands, RolesWaitForTheCoordination) {
    linked_library();
    std::promise<void> held;
    std::thread holder([&] {
        auto done = harness.service->with_coordinated_library_mutation(
            std::filesystem::path(harness.library), [&]() -> Result<void> {
                // Signalled from inside the mutation, so the main thread starts its call only once
                // the coordination is really held. Otherwise the command could finish first and
                // the test would measure nothing.
                held.set_value();
                std::this_thread::sleep_for(milliseconds(500));
                return {};
            });
        EXPECT_TRUE(done);
    });
    held.get_future().wait();
    const auto start = steady_clock::now();
    EXPECT_EQ(value(harness.call("cloud_organizations")).size(), 3u);
    // The holder sleeps 500 ms, and asking for only 300 leaves 200 ms for the delay between the
    // signal and the start of the clock.
    EXPECT_GE(steady_clock::now() - start, milliseconds(300));
    EXPECT_EQ(roles(), (std::vector<std::string>{"l1:admin", "l2:member"}));
    // The thread must be joined before the promise it refers to goes out of scope, and destroying
    // a joinable std::thread ends the process.
    holder.join();
}

TEST_F(CloudCatalogCommands, HostileBodiesAreInternalAndWriteNothing) {
    linked_library();
    // Balanced JSON with a proper organizations list, so the 100,000 nested arrays are the only
    // reason to refuse it.
    const std::string deep = R"({"x":)" + std::string(100'000, '[') + std::string(100'000, ']') +
                             R"(,"organizations":[]})";
    // Also well formed: the one string of (64 << 20) + 1 = 67,108,865 letters is what must be
    // refused.
    const std::string huge = R"({"organizations":[],"x":")" + std::string((64u << 20) + 1, 'a') + R"("})";
    // The trailing NUL is added as std::string(1, '\0') because a plain literal would end at it.
    // The others cover a repeated key, an unknown role, missing fields, and ids that start with a
    // hyphen or run to 256 characters.
    const std::vector<std::string> bodies = {
        "not json",
        kThree + std::string(1, '\0'),
        R"({"organizations":[],"organizations":[]})",
        deep,
        R"({"organizations":[)" + organization("t1", "superuser", false) + "]}",
        R"({"organizations":[{"id":"t1","name":"T"}]})",
        R"({"organizations":[)" + organization("-x", "admin", false) + "]}",
        R"({"organizations":[)" + organization(std::string(256, 'a'), "admin", false) + "]}",
        huge,
    };
    for (const auto& body : bodies) {
        // Cut to 60 characters, or a failure would print the huge body.
        SCOPED_TRACE(body.substr(0, 60));
        fake.set_organizations(body);
        EXPECT_EQ(harness.call("cloud_organizations"), CommandHarness::error(kInternal));
        EXPECT_EQ(harness.call("cloud_library"), CommandHarness::error(kInternal));
        EXPECT_EQ(roles(), (std::vector<std::string>{"l1:-", "l2:-"}));
    }
    fake.set_organizations(kThree);
    // Only cloud_library is called for these, since the organization list does not read skills.
    const std::vector<std::string> skill_bodies = {
        "not json",
        kSkill + std::string(1, '\0'),
        R"({"skills":[],"skills":[]})",
        R"({"x":)" + std::string(100'000, '[') + std::string(100'000, ']') + R"(,"skills":[]})",
        R"({"skills":[],"x":")" + std::string((64u << 20) + 1, 'a') + R"("})",
    };
    for (const auto& body : skill_bodies) {
        SCOPED_TRACE(body.substr(0, 60));
        fake.set_skills("t2", 200, body);
        EXPECT_EQ(harness.call("cloud_library"), CommandHarness::error(kInternal));
    }
    // A good skills body again, so the failures below come from the organizations route alone.
    fake.set_skills("t2", 200, kSkill);

    RouteKnobs cut;
    // The content is the valid list, so only the broken transfer can cause the error.
    cut.body = kThree;
    cut.truncated = true;
    fake.set_knobs("organizations", cut);
    EXPECT_EQ(harness.call("cloud_organizations"), CommandHarness::error(kInternal));
    RouteKnobs moved;
    // The target is on the fake itself, so a followed redirect would show up in its count.
    moved.redirect = fake.origin() + "/elsewhere";
    fake.set_knobs("organizations", moved);
    EXPECT_EQ(harness.call("cloud_organizations"), CommandHarness::error(kInternal));
    EXPECT_EQ(fake.count("/elsewhere"), 0u);
    RouteKnobs late;
    // Passes only if the command gives up before the eleven seconds are over.
    late.delay = seconds(11);
    fake.set_knobs("organizations", late);
    EXPECT_EQ(harness.call("cloud_organizations"), CommandHarness::error(kInternal));
    EXPECT_EQ(roles(), (std::vector<std::string>{"l1:-", "l2:-"}));
}

}  // namespace
}  // namespace quenmarrow::shell
