// Metadata versions and conflicts on a real library: each operation from one
// starting state (s linked at version 4, dirty, generation 2; an open conflict
// review R at version 5, an open "metadata_required" M, a "conflict" row), the
// attempts list, conflict reviews opened and read back.
#include <gmock/gmock.h>

#include <thread>

#include "cloud_fixture.h"
#include "support/metadata_records.h"

namespace quenmarrow::service {
namespace {

// Checks how cloud metadata versions, local edits, conflict reviews and queued uploads move
// together when the service is told of a cloud result. The metadata generation links them: a
// caller names the generation it read, and if a save has raised it since, the skill stays dirty or
// the update is skipped. The cases call the service and then read the link, reviews and queue row
// with SQL. Tables of cases go back to one starting state before each call, so their order does
// not matter.
constexpr std::string_view kHash = "hs";

using testing::titled;

// Adds two linked skills to the base library. s carries the link, reviews and queue row that most
// cases change, and t serves as a second skill whose link is not touched by the reset.
class CloudMetadata : public CloudFixture {
protected:
    void SetUp() override {
        CloudFixture::SetUp();
        testing::committed_skill(library, "s", "Skill", std::string(kHash));
        testing::committed_skill(library, "t", "Other", "ht");
        sql("INSERT INTO cloud_links (skill_id, organization_id, organization_name, organization_kind, "
            "cloud_skill_id, slug) VALUES ('s', 'o1', 'Org One', 'team', 'cloud-s', 'skill'), "
            "('t', 'o1', 'Org One', 'team', 'cloud-t', 'other')");
        reset();
        // Held open so no close in a test is the last: that one checkpoints and removes the
        // write-ahead log, and the next open makes and flushes it again, several syncs per call.
        keeper.emplace(database::LibraryDatabase::open(library).value());
    }
    // Optional because the library can be opened only after the base SetUp has made it.
    std::optional<database::LibraryDatabase> keeper;
    // The starting state of every case.
    void reset() {
        // Generation 2 is the current one, so a call naming 2 is up to date and one naming 1 is
        // stale. R belongs to s, but its stored details name the skill "other", which shows whose
        // skill a read conflict takes.
        sql(std::string("UPDATE cloud_links SET cloud_metadata_version = 4, metadata_dirty = 1, metadata_generation = 2, "
                        "cloud_revision_hash = '") +
            std::string(kHash) + "', downloaded_hash = '" + std::string(kHash) +
            "', metadata_attempts_json = NULL WHERE skill_id = 's';"
            "DELETE FROM review_items; DELETE FROM cloud_outbox;"
            "INSERT INTO review_items (id, kind, skill_id, details_json, status, created_at) VALUES "
            "('R', 'metadata_conflict', 's', '" +
            stored_details("other", 5) +
            "', 'open', 't'), ('M', 'metadata_required', 's', '{}', 'open', 't');"
            "INSERT INTO cloud_outbox (id, skill_id, content_hash, slug, status, attempts, last_error, created_at, "
            "updated_at) VALUES ('row', 's', '" +
            std::string(kHash) + "', 'skill', 'conflict', 1, 'taken', 't', 't')");
    }
    // Without a generation the update is applied whatever the current one is. Without a version
    // the link's known version becomes NULL.
    static models::CloudMetadataUpdate update(const std::string& skill, std::optional<std::int64_t> generation,
                                              std::optional<std::int64_t> version) {
        models::CloudMetadataUpdate u;
        u.skill_id = skill;
        u.title = "Cloud Title";
        u.description = "From the cloud";
        u.source.organization_id = "o1";
        u.source.organization_name = "Org One";
        u.source.cloud_skill_id = "cloud-" + skill;
        u.source.slug = "skill";
        u.source.cloud_revision_id = "r";
        u.source.metadata_version = version;
        u.metadata_generation = generation;
        return u;
    }
    static std::string stored_details(const std::string& skill, std::int64_t version) {
        models::MetadataConflict conflict;
        conflict.skill_id = skill;
        conflict.cloud_metadata_version = version;
        conflict.cloud_apply = update(skill, std::nullopt, version);
        return json::write_record_compact(conflict.details().value());
    }
    std::string link() { return one("SELECT COALESCE(cloud_metadata_version, 'NULL') || ' ' || metadata_dirty FROM cloud_links WHERE skill_id = 's'"); }
    // The descending order puts R before M, so the text can be compared as it is, such as "R:open
    // M:open".
    std::string reviews() {
        return one("SELECT group_concat(id || ':' || status, ' ') FROM (SELECT id, status FROM review_items "
                   "WHERE id IN ('R', 'M') ORDER BY id DESC)");
    }
    // An empty queue is a valid outcome here, so this does not use the helper that expects exactly
    // one row.
    std::string row() {
        auto found = rows("SELECT status || ' ' || COALESCE(last_error, '-') FROM cloud_outbox");
        return found.empty() ? "deleted" : found.front();
    }
};

TEST_F(CloudMetadata, EachOperationFromTheStartingState) {
    struct Case {
        const char* name;
        std::function<std::string(QuenmarrowService&)> call;
        std::string answer, link, reviews, row;
    };
    // The answer is 1 when the given version is above the stored one and 0 when it is not.
    auto adopt = [](std::int64_t v, std::int64_t g) {
        return [=](QuenmarrowService& s) { return std::to_string(s.adopt_own_cloud_metadata("s", v, g).value()); };
    };
    // The answer says whether the skill is clean afterwards, not whether the version was stored: a
    // stale generation gives false although the version is written.
    auto record = [](std::int64_t v, std::int64_t g) {
        return [=](QuenmarrowService& s) { return std::string(s.record_cloud_metadata_version("s", v, g).value() ? "true" : "false"); };
    };
    auto apply = [](models::CloudMetadataUpdate u) {
        return [=](QuenmarrowService& s) {
            auto result = s.apply_cloud_metadata({u}).value();
            return "applied " + std::to_string(result.applied) + " skipped " + std::to_string(result.skipped.size());
        };
    };
    const std::string start_reviews = "R:open M:open";
    // Adopting only raises the version: 5 replaces 4 and resolves R, while 3 leaves 4 in place.
    // The generation is judged apart from that, so adopting 3 at generation 2 still clears the
    // dirty flag and deletes the row. Adopting 5 at generation 1 keeps the skill dirty and sends
    // the row back to pending without its error. Recording stores even a lower version and leaves
    // the row alone. Applying also resolves M, because the cloud's values fill in what was
    // required.
    const Case cases[] = {
        {"adopt 5 at 2", adopt(5, 2), "1", "5 0", "R:resolved M:open", "deleted"},
        {"adopt 5 at 1", adopt(5, 1), "1", "5 1", "R:resolved M:open", "pending -"},
        {"adopt 4 at 1", adopt(4, 1), "0", "4 1", start_reviews, "conflict taken"},
        {"adopt 3 at 2", adopt(3, 2), "0", "4 0", start_reviews, "deleted"},
        {"record 6 at 2", record(6, 2), "true", "6 0", "R:resolved M:open", "conflict taken"},
        {"record 3 at 1", record(3, 1), "false", "3 1", "R:resolved M:open", "conflict taken"},
        {"apply at 2", apply(update("s", 2, 7)), "applied 1 skipped 0", "7 0", "R:resolved M:resolved", "conflict taken"},
        {"apply without generation or version", apply(update("s", std::nullopt, std::nullopt)), "applied 1 skipped 0",
         "NULL 0", "R:resolved M:resolved", "conflict taken"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        reset();
        EXPECT_EQ(each.call(*service), each.answer);
        EXPECT_EQ(link(), each.link);
        EXPECT_EQ(reviews(), each.reviews);
        EXPECT_EQ(row(), each.row);
    }
    // A stale update is no error: it comes back whole in the skipped list, so the caller can look
    // at it again. The dump covers the tables beyond s, so nothing at all may have been written.
    reset();
    const auto before = dump();
    const auto stale = update("s", 1, 7);
    auto skipped = service->apply_cloud_metadata({stale}).value();
    EXPECT_EQ(skipped.applied, 0u);
    EXPECT_EQ(skipped.skipped, std::vector<models::CloudMetadataUpdate>{stale});
    EXPECT_EQ(dump(), before);
}

TEST_F(CloudMetadata, AConflictIsReadBackForItsReviewsSkill) {
    auto open = service->metadata_conflict("R").value();
    EXPECT_EQ(open.skill_id, "s");
    EXPECT_EQ(open.cloud_metadata_version, 5);
    // The skill of the review wins over the "other" in the stored details, in the nested update as
    // well. Otherwise accepting the conflict could write to another skill.
    EXPECT_EQ(open.cloud_apply.skill_id, "s");
    EXPECT_EQ(open.cloud_apply.title, "Cloud Title");

    // Each row fails for its own reason: D is of another kind, N has no skill, and B lacks the
    // part to apply. M is now neither open nor a conflict.
    sql("INSERT INTO review_items (id, kind, skill_id, details_json, status, created_at) VALUES "
        "('D', 'drift', 's', '{}', 'open', 't'), ('N', 'metadata_conflict', NULL, '{}', 'open', 't'),"
        "('B', 'metadata_conflict', 't', '{\"cloudMetadataVersion\":3}', 'open', 't');"
        "UPDATE review_items SET status = 'resolved' WHERE id = 'M'");
    for (const char* id : {"D", "M", "unknown"})
        EXPECT_EQ(outcome(service->metadata_conflict(id)), "This review is not an open metadata conflict") << id;
    EXPECT_EQ(outcome(service->metadata_conflict("N")), "Metadata conflict has no skill");
    EXPECT_EQ(outcome(service->metadata_conflict("B")), "missing field `cloudApply`");
    // R is still open for s, as reading a conflict does not resolve it.
    EXPECT_TRUE(service->metadata_conflict_open("s").value());
    EXPECT_FALSE(service->metadata_conflict_open("u1").value());
}

TEST_F(CloudMetadata, AttemptsKeepTheNewestEightAboveTheKnownVersion) {
    auto attempts = [&] {
        return models::stored_metadata_attempts(one("SELECT COALESCE(metadata_attempts_json, '') FROM cloud_links WHERE skill_id = 's'"));
    };
    // The entries hold the generation, the expected version, the snapshot and whether artwork was
    // sent. Nine go in and the list keeps eight, so generation 1 drops out and 2 to 9 stay.
    for (int i = 1; i <= 9; ++i) ASSERT_TRUE(service->record_metadata_attempt("s", {i, 4, titled("t"), false}));
    auto kept = attempts();
    ASSERT_EQ(kept.size(), 8u);
    EXPECT_EQ(kept.front().generation, 2);
    EXPECT_EQ(kept.back().generation, 9);
    // With the known version at 5, the eight attempts that expected 4 are out of date. The next
    // record drops them and keeps only its own entry.
    sql("UPDATE cloud_links SET cloud_metadata_version = 5 WHERE skill_id = 's'");
    ASSERT_TRUE(service->record_metadata_attempt("s", {10, 5, {}, true}));
    kept = attempts();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].generation, 10);

    // u1 has no link to hold a list. The call still succeeds, but must not create a link or change
    // any row.
    const auto before = dump();
    EXPECT_EQ(outcome(service->record_metadata_attempt("u1", {1, 1, {}, true})), "ok");
    EXPECT_EQ(dump(), before);
}

// A stored list that does not read whole is replaced, never kept beside the new attempt.
TEST_F(CloudMetadata, AnUnreadableAttemptListGivesWayToTheNextAttempt) {
    // Doubles single quotes, as SQL text needs, and writes a missing value as NULL without quotes
    // so that it stays distinct from the empty string.
    auto literal = [](const std::optional<std::string>& text) {
        if (!text) return std::string("NULL");
        std::string out = "'";
        for (char c : *text) out += c == '\'' ? std::string("''") : std::string(1, c);
        return out + "'";
    };
    // Its expected version equals the version of the links below, so an entry like this is never
    // dropped for its age, only because the list around it does not read.
    const std::string valid = R"({"generation":1,"expectedVersion":4,"snapshot":{"title":"t","tags":[]},)"
                              R"("artworkSent":false})";
    std::string many = "[";
    for (int i = 0; i < 10'000; ++i) many += (i ? "," : "") + valid;
    many += "]";
    // The lists go from missing or malformed text to entries with a missing field, a wrong type or
    // a repeated key. The one with 100,000 nested brackets starts with a valid entry, which must
    // not be saved from a list that fails later, and its depth must not bring the parser down. The
    // last is valid but far over the limit.
    const std::optional<std::string> stored[] = {
        std::nullopt,
        "",
        "not json",
        "{}",
        "[1]",
        R"([{"generation":1,"expectedVersion":4,"artworkSent":false}])",
        R"([{"generation":1,"expectedVersion":4,"snapshot":{"title":"t","tags":[]},"artworkSent":"yes"}])",
        R"([{"generation":1,"expectedVersion":4,"snapshot":{"title":"t"},"artworkSent":false}])",
        R"([{"generation":1,"generation":2,"expectedVersion":4,"snapshot":{"title":"t","tags":[]},"artworkSent":false}])",
        "[" + valid + "," + std::string(100'000, '[') + std::string(100'000, ']') + "]",
        many,
    };
    // One linked skill per stored list, written at once: each record below is then its only write.
    std::string script = "BEGIN;";
    for (std::size_t i = 0; i < std::size(stored); ++i) {
        // The id also serves as cloud skill id and slug, so no two links share one.
        const std::string id = "'a" + std::to_string(i) + "'";
        script += "INSERT INTO skills (id, title, created_at, updated_at) VALUES (" + id + ", 'A', 't', 't');"
                  "INSERT INTO cloud_links (skill_id, organization_id, organization_name, organization_kind, "
                  "cloud_skill_id, slug, cloud_metadata_version, metadata_attempts_json) VALUES (" +
                  id + ", 'o1', 'Org One', 'team', " + id + ", " + id + ", 4, " + literal(stored[i]) + ");";
    }
    sql(script + "COMMIT;");
    for (std::size_t i = 0; i < std::size(stored); ++i) {
        const auto& text = stored[i];
        // Cut to 80 characters because the longest lists would flood a failure message.
        SCOPED_TRACE(text ? text->substr(0, 80) : "NULL");
        const std::string id = "a" + std::to_string(i);
        ASSERT_TRUE(service->record_metadata_attempt(id, {42, 4, titled("new"), true}));
        std::vector<std::int64_t> generations;
        for (const auto& attempt : models::stored_metadata_attempts(
                 one("SELECT COALESCE(metadata_attempts_json, '') FROM cloud_links WHERE skill_id = '" + id + "'")))
            generations.push_back(attempt.generation);
        // The 10,000 valid ones keep their newest seven beside it.
        const std::vector<std::int64_t> expected =
            text == many ? std::vector<std::int64_t>{1, 1, 1, 1, 1, 1, 1, 42} : std::vector<std::int64_t>{42};
        // For the long list, seven old entries and the new one make up the limit of eight. In the
        // other cases 42 stands alone.
        EXPECT_EQ(generations, expected);
    }
}

TEST_F(CloudMetadata, OneOpenConflictPerSkillHoldingTheLatest) {
    // R is an open conflict for s, so it has to go before the number of reviews opened here can be
    // counted.
    sql("DELETE FROM review_items");
    auto conflict = [](const std::string& skill, std::int64_t version) {
        models::MetadataConflict c;
        c.skill_id = skill;
        c.cloud_metadata_version = version;
        c.local.title = "Local";
        c.cloud.title = "Cloud";
        c.cloud_apply = update(skill, std::nullopt, version);
        return c;
    };
    ASSERT_TRUE(service->open_metadata_conflicts({conflict("s", 8)}));
    ASSERT_TRUE(service->open_metadata_conflicts({conflict("s", 9)}));
    EXPECT_EQ(one("SELECT COUNT(*) FROM review_items WHERE status = 'open'"), "1");
    // Parsed values are compared, so key order plays no part here. The stored text is checked for
    // that separately.
    const auto details = json::parse_value(one("SELECT details_json FROM review_items")).value();
    EXPECT_EQ(details, conflict("s", 9).details().value());
    EXPECT_FALSE(details.contains("reviewToken"));
    // Stored as every review is: keys in ascending order.
    EXPECT_EQ(one("SELECT substr(details_json, 1, 9) FROM review_items"), R"({"cloud":)");

    // Two for one skill in one call: still one review, the second's details.
    ASSERT_TRUE(service->open_metadata_conflicts({conflict("t", 2), conflict("t", 3)}));
    EXPECT_EQ(one("SELECT json_extract(details_json, '$.cloudMetadataVersion') FROM review_items WHERE skill_id = 't'"),
              "3");

    // "ghost" is not a skill, so its review breaks the foreign key. The review for t came before
    // it in the same list and stays. Clearing the table first proves that it came from this call.
    sql("DELETE FROM review_items");
    EXPECT_EQ(outcome(service->open_metadata_conflicts({conflict("t", 4), conflict("ghost", 1)})),
              "FOREIGN KEY constraint failed");
    EXPECT_EQ(rows("SELECT skill_id || ':' || status FROM review_items"), std::vector<std::string>{"t:open"});
}

TEST_F(CloudMetadata, AnEditBetweenTheSourceReadAndTheRecordKeepsTheSkillDirty) {
    ASSERT_TRUE(service->enqueue_cloud_uploads({{"s", std::nullopt}}));
    const auto read = service->cloud_outbox().value().at(0);
    // This is the generation an uploader would work from. The save below raises it, so what was
    // read no longer matches what is stored.
    const auto source = service->cloud_upload_source("s").value().value();
    const auto generation = source.cloud_link->metadata_generation;
    ASSERT_TRUE(save_name("s", "Edited meanwhile"));
    EXPECT_FALSE(service->record_cloud_metadata_version("s", 6, generation).value());
    // The cloud's version is taken although the generation is stale, but the dirty flag stays
    // because the edit has not been sent.
    EXPECT_EQ(link(), "6 1");
    // The call succeeds without removing the row, as the row was read before the save. If it were
    // deleted, the edit would have no upload waiting.
    ASSERT_TRUE(service->delete_cloud_outbox_if_generation(read));
    EXPECT_EQ(row(), "pending -");
}

TEST_F(CloudMetadata, ASaveRacingAnApplyAlwaysSurvives) {
    // Which side wins is up to the scheduler, so many rounds are run to meet both orders.
    for (int round = 0; round < 200; ++round) {
        // Each save moves the generation; the apply names the one read before the race.
        const auto generation = std::stoll(one("SELECT metadata_generation FROM cloud_links WHERE skill_id = 's'"));
        // A name of its own for each round keeps the value left by the round before from passing
        // as this one's save.
        const std::string name = "Saved " + std::to_string(round);
        // The apply must succeed in both orders, since an update skipped for its generation is
        // reported in the result and not as an error.
        std::thread apply([&] { ASSERT_TRUE(service->apply_cloud_metadata({update("s", generation, 7)})); });
        auto saved = save_name("s", name);
        // The join comes before the assertions because a failing ASSERT returns from the test, and
        // destroying a thread that is still joinable ends the process.
        apply.join();
        ASSERT_TRUE(saved) << saved.error().message();
        // Either the save came last, or the apply saw the moved generation and wrote nothing.
        ASSERT_EQ(one("SELECT display_name FROM skill_catalog_metadata WHERE skill_id = 's'"), name) << round;
    }
}

}  // namespace
}  // namespace quenmarrow::service
