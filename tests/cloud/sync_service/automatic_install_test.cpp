// Automatic installs on the real service over the fake cloud: every reason
// not to install answers "skipped" (most without a request), the installed
// version comes from the revisions looked up by slug, a link that changes
// before the confirmation cancels the plan, and no case leaves a mark or the
// gate behind.
#include "cloud/sync/automatic_install.h"

#include <cctype>
#include <functional>
#include <variant>

#include "cloud/sync_service/automatic_install_fixture.h"
#include "platform/sys/hooks.h"

namespace quenmarrow::cloud::sync {
namespace {

namespace hooks = platform::sys::hooks;
using models::AutomaticInstallOutcome;
using testing_support::AutomaticInstallFixture;

using Answer = std::variant<AutomaticInstallOutcome, std::string>;  // an outcome, or an error text

// Runs the automatic install once per table row and compares what came back with what the row
// expects. For each row, `arrange` first changes the scene and the request, which starts out
// asking for r2, and then the install runs. The outcome or error text is checked next, followed by
// the request count and the new revisions lookups where the row gives them. The mark and the gate
// are checked on every row, errors included, and `also` runs last for what only that row can show.
// Rows that act between preparing and confirming do so through a hook registered in `arrange`.
struct Case {
    const char* name;
    // Changes the scene and, where the case needs it, the request.
    std::function<void(AutomaticInstallFixture&, AutomaticInstallRequest&)> arrange;
    Answer answer;
    std::optional<std::size_t> requests;              // none: not counted
    std::optional<std::vector<std::string>> lookups;  // the revisions lookups the fake saw; none: not checked
    std::function<void(AutomaticInstallFixture&)> also = {};
};

// Both kinds of answer become one string, so a single comparison covers them and a failure prints
// readable text. The "error: " prefix keeps an error text from matching an outcome's name.
std::string answer_text(const Answer& answer) {
    if (const auto* text = std::get_if<std::string>(&answer)) return "error: " + *text;
    return std::string(json::enum_text(std::get<AutomaticInstallOutcome>(answer)));
}

// Swaps only the first character, so the result has the same length and is sure to differ: "a12"
// gives "b12", and "b12" gives "a12". The hash must not be empty, because `substr(1)` throws on an
// empty string.
std::string other_hash(const std::string& hash) { return (hash[0] == 'a' ? "b" : "a") + hash.substr(1); }

class AutomaticInstallTable : public AutomaticInstallFixture, public ::testing::WithParamInterface<Case> {};

// Nothing was applied: the copies, the link and the staging are as before.
void untouched(AutomaticInstallFixture& f) {
    f.expect_copies_at(f.r1.hash);
    EXPECT_EQ(f.areas_on_disk(), 0u);
}

using Lookups = std::optional<std::vector<std::string>>;
// The whole list is compared, so this allows exactly one lookup; a second one fails the row.
const Lookups kBySlug = std::vector<std::string>{"slug"};
// An empty list, not an absent one: it demands that no lookup was made, while `std::nullopt` turns
// the check off.
const Lookups kNone = std::vector<std::string>{};

testing::RouteKnobs answering(std::optional<int> status, std::optional<std::string> body) {
    testing::RouteKnobs knobs;
    knobs.status = status;
    knobs.body = std::move(body);
    return knobs;
}

// Several rows copy `kBySlug` and `kNone` while the array is built at start-up. Those constants
// must stay above it in this file, or the rows would read them before they are constructed.
const Case kCases[] = {
    {"pinned", [](auto& f, auto&) { f.pin(); }, AutomaticInstallOutcome::Skipped, 0, kNone, untouched},
    {"a drifted placement", [](auto& f, auto&) { f.sql("UPDATE placements SET status = 'drifted'"); },
     AutomaticInstallOutcome::Skipped, 0, kNone},
    {"no downloaded hash", [](auto& f, auto&) { f.sql("UPDATE cloud_links SET downloaded_hash = NULL"); },
     AutomaticInstallOutcome::Skipped, 0, kNone},
    {"no link", [](auto&, auto& request) { request.skill_id = "t"; }, AutomaticInstallOutcome::Skipped, 0,
     kNone},
    {"another revision id", [](auto& f, auto& request) { request.revision_id = f.r1.revision_id; },
     AutomaticInstallOutcome::Skipped, 0, kNone},
    {"another hash", [](auto&, auto& request) { request.expected_hash = other_hash(request.expected_hash); },
     AutomaticInstallOutcome::Skipped, 0, kNone},
    {"no target version", [](auto& f, auto&) { f.offer_at(f.r2, 0); }, AutomaticInstallOutcome::Skipped, 0,
     kNone},
    {"the installed hash also at v5, candidate v5",
     [](auto& f, auto&) {
         // The installed hash is listed at 3 and 5 and the candidate at 5. Counting the installed
         // version as 5 leaves nothing newer, so the answer is Skipped; counting it as 3 would
         // have let the install through.
         f.offer_at(f.r2, 5);
         f.list_revisions({{f.r1, 3}, {f.r1, 5}, {f.r2, 5}});
     },
     AutomaticInstallOutcome::Skipped, 1, kBySlug, untouched},
    {"the installed hash also at v5, candidate v6",
     [](auto& f, auto&) {
         // Here the highest version of the installed hash is 5 and the candidate is 6, so the
         // install goes ahead. The revisions lookup is one of the two requests.
         f.list_revisions({{f.r1, 5}, {f.r1, 3}, {f.r2, 6}});
     },
     AutomaticInstallOutcome::Applied, 2, kBySlug,
     [](auto& f) {
         f.expect_copies_at(f.r2.hash);
         EXPECT_EQ(f.sync.local_cloud_links().value().at(0).downloaded_hash, f.r2.hash);
         EXPECT_EQ(f.plan_statuses(), std::vector<std::string>{"completed"});
         EXPECT_EQ(f.areas_on_disk(), 0u);
     }},
    {"the installed hash in no revision",
     [](auto& f, auto&) {
         f.list_revisions({{f.r2, 6}});
     },
     AutomaticInstallOutcome::Skipped, 1, kBySlug},
    {"the installed hash only without a version",
     [](auto& f, auto&) {
         // The hash is found this time, but without a version there is no number to compare with
         // 6, so the row ends like the one where the hash is missing.
         f.list_revisions({{f.r1, std::nullopt}, {f.r2, 6}});
     },
     AutomaticInstallOutcome::Skipped, 1, kBySlug},
    {"the revisions route answering 500",
     [](auto& f, auto&) { f.fake.set_knobs("revisions", answering(500, std::nullopt)); },
     std::string(kCatalogUnavailable), std::nullopt, std::nullopt, untouched},
    {"the revisions route answering no JSON",
     [](auto& f, auto&) { f.fake.set_knobs("revisions", answering(std::nullopt, "not json")); },
     std::string(kCatalogUnavailable), std::nullopt, std::nullopt},
    {"pinned at the prepared point",
     [](auto& f, auto&) {
         // The pin lands after the plan is prepared and before it is confirmed. That is why this
         // row counts two requests and a cancelled plan, while the row pinned from the start makes
         // no request.
         hooks::run_at_point(std::string(kAutomaticInstallPrepared), 1, [&f] { f.pin(); });
     },
     AutomaticInstallOutcome::Skipped, 2, kBySlug,
     [](auto& f) {
         untouched(f);
         EXPECT_EQ(f.plan_statuses(), std::vector<std::string>{"cancelled"});
     }},
    {"the downloaded hash changed at the prepared point",
     [](auto& f, auto&) {
         hooks::run_at_point(std::string(kAutomaticInstallPrepared), 1, [&f] {
             f.sql("UPDATE cloud_links SET downloaded_hash = '" + other_hash(f.r1.hash) + "'");
         });
     },
     AutomaticInstallOutcome::Skipped, 2, kBySlug,
     [](auto& f) {
         // The scene itself rewrote the link's downloaded hash, so the two copies are compared
         // with r1 directly instead of through `untouched`.
         EXPECT_EQ(f.hash_of(f.copy), f.r1.hash);
         EXPECT_EQ(f.hash_of(f.library_copy()), f.r1.hash);
         EXPECT_EQ(f.areas_on_disk(), 0u);
         EXPECT_EQ(f.plan_statuses(), std::vector<std::string>{"cancelled"});
     }},
    {"a candidate that renames the skill",
     [](auto& f, auto& request) {
         const auto renaming = f.revision_of("two", "another-name");
         f.offer_at(renaming, 6);
         f.list_revisions({{f.r1, 3}, {renaming, 6}});
         // The request has to be rebuilt for the renaming revision. Left pointing at r2, it would
         // no longer match the offer and would be skipped before any review could open.
         request = f.request_for(renaming);
     },
     AutomaticInstallOutcome::NeedsReview, 2, kBySlug,
     [](auto& f) {
         untouched(f);
         EXPECT_FALSE(f.review_id("update_review").empty());
     }},
    {"the library copy edited",
     [](auto& f, auto&) { quenmarrow::testing::write_file(f.library_copy() / "docs.md", "edited here\n"); },
     AutomaticInstallOutcome::Held, 1, kBySlug,
     [](auto& f) {
         // Only the placed copy is compared with r1, since the edit has already changed the
         // library copy's hash.
         EXPECT_EQ(f.hash_of(f.copy), f.r1.hash);
         EXPECT_EQ(f.areas_on_disk(), 0u);
         EXPECT_FALSE(f.review_id("local_changes").empty());
     }},
    {"the bundle cut off mid-body",
     [](auto& f, auto&) {
         testing::BundleKnobs cut;
         cut.breaks_off = true;
         f.fake.set_bundle_knobs(cut);
     },
     std::string("Cloud skill download could not reach the service"), std::nullopt, kBySlug, untouched},
};

TEST_P(AutomaticInstallTable, AnswersAndLeavesNoMarkNorGate) {
    const auto& c = GetParam();
    // Declared before `arrange`, because some rows register their hooks there and the install must
    // run while they are in force.
    const hooks::ScopedHooks seam;
    auto request = request_for(r2);
    c.arrange(*this, request);
    // Counted after `arrange`, so that only lookups made by the install itself are compared. With
    // 2 recorded before, the slice below starts at index 2.
    const auto lookups_before = fake.revision_lookups().size();
    const auto got = install(request);
    const Answer answer = got ? Answer(*got) : Answer(got.error().message());
    EXPECT_EQ(answer_text(answer), answer_text(c.answer));
    if (c.requests) {
        EXPECT_EQ(requests_made, *c.requests);
    }
    if (c.lookups) {
        const auto lookups = fake.revision_lookups();
        EXPECT_EQ(std::vector(lookups.begin() + static_cast<std::ptrdiff_t>(lookups_before), lookups.end()),
                  *c.lookups);
    }
    EXPECT_FALSE(marked());
    EXPECT_TRUE(gate_free());
    if (c.also) c.also(*this);
}

INSTANTIATE_TEST_SUITE_P(Cases, AutomaticInstallTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& row) {
                             std::string name;
                             // GoogleTest names take no spaces or punctuation, so "no link"
                             // becomes "nolink"; row names must still differ once stripped. The
                             // cast is needed because `isalnum` is undefined for negative char
                             // values.
                             for (const char* p = row.param.name; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             return name;
                         });

}  // namespace
}  // namespace quenmarrow::cloud::sync
