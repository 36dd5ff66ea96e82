// The command harness over a chosen library with one confirmed agent folder
// ("claude"), skills imported the way the page imports them, an outbox pass
// that counts its runs, CloudAuth signed out or in, and the pushed events in a
// short form ("inventory:metadata_changed", "reviews").
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cloud/cloud_auth.h"
#include "models/domain_error_dto.h"
#include "shell/outbox_pass.h"
#include "support/command_harness.h"
#include "support/database_fixture.h"
#include "support/memory_secret_store.h"

namespace quenmarrow::shell {

// An OutboxPass that answers `handled` (or fails with `failure`) and counts its runs.
class CountingPass final : public OutboxPass {
public:
    std::atomic<int> runs{0};
    std::atomic<bool> retried_failed{false};
    std::size_t handled = 0;
    std::optional<std::string> failure;

    Result<std::size_t> run_outbox(const std::shared_ptr<cloud::CloudAuth>&,
                                   const std::shared_ptr<service::QuenmarrowService>&,
                                   bool retry_failed) override {
        ++runs;
        if (retry_failed) retried_failed = true;
        if (failure) return fail(*failure);
        return handled;
    }
};

inline std::shared_ptr<cloud::CloudAuth> make_auth(bool signed_in) {
    cloud::CloudAuthParts parts;
    auto store = std::make_shared<testing::MemorySecretStore>();
    if (signed_in) {
        parts.config = cloud::make_cloud_config("https://api.test", "https://app.test");
        store->refresh_token = "refresh";
    }
    parts.store = store;
    return std::make_shared<cloud::CloudAuth>(std::move(parts));
}

// The envelope of a rejection that command_error makes of `message`.
inline std::string mapped(std::string_view message) {
    return testing::CommandHarness::error(models::domain_error_text(command_error(message)));
}

class CommandsFixture : public ::testing::Test {
protected:
    testing::CommandHarness h;
    std::string agent = h.dir / "agents/claude";
    std::shared_ptr<CountingPass> pass = std::make_shared<CountingPass>();

    void SetUp() override {
        h.choose_library();
        testing::make_dirs(agent);
        ASSERT_TRUE(h.service->configure_agent_folder("claude", agent));
        ASSERT_TRUE(h.service->confirm_agent_folders());
        // The watchers would reconcile behind the tests' backs and push their own events.
        ASSERT_TRUE(h.service->clear_runtime_folder_access());
        ASSERT_TRUE(h.service->join_retired_watcher_workers());
    }

    // Shares CloudAuth and the counting pass, as start-up and the publishing side do.
    void share_cloud(bool signed_in = false) {
        h.state->manage(make_auth(signed_in));
        h.state->manage<OutboxPass>(pass);
    }
    // Waits for every background task the commands started, then answers the pass's runs.
    int passes() {
        h.runtime->shutdown();
        return pass->runs.load();
    }

    std::string database() const { return h.library + "/Library Data/quenmarrow.sqlite"; }
    void sql(const std::string& script) { testing::run_sql_script(database(), script); }
    std::vector<std::string> rows(const std::string& query) { return testing::query_rows(database(), query); }

    // A skill folder in "Incoming", imported and confirmed; answers the skill id.
    std::string import_skill(const std::string& name, const std::string& body = "Body\n") {
        auto plan = prepared_import(name, body);
        if (!plan) return {};
        auto confirmed = h.service->confirm_plan(plan->id);
        EXPECT_TRUE(confirmed) << confirmed.error().message();
        return std::get<models::CommitImport>(plan->operations.at(0)).skill_id;
    }
    // A prepared import of a new skill; answers the plan id.
    std::string prepare_import(const std::string& name) {
        auto plan = prepared_import(name, "Body\n");
        return plan ? plan->id : std::string();
    }
    // The import plan of a skill folder in "Incoming", catalogued so that it can be confirmed.
    std::optional<models::ChangePlan> prepared_import(const std::string& name, const std::string& body) {
        const std::string source = h.library + "/Incoming/" + name;
        testing::make_dirs(source);
        testing::write_file(source + "/SKILL.md", "---\nname: " + name + "\n---\n" + body);
        auto plan = h.service->prepare_local_import(source);
        EXPECT_TRUE(plan) << plan.error().message();
        if (!plan) return std::nullopt;
        catalogue(std::get<models::CommitImport>(plan->operations.at(0)).skill_id, name);
        return std::move(*plan);
    }
    std::string status(const std::string& plan_id) {
        return rows("SELECT status FROM change_plans WHERE id = '" + plan_id + "'").at(0);
    }
    // Catalog metadata under the fixture's publisher, which an import needs before it is confirmed.
    void catalogue(const std::string& skill_id, const std::string& name) {
        if (publisher_id_.empty()) publisher_id_ = publisher("Fixture Publisher");
        models::SkillMetadataInput input;
        input.skill_id = skill_id;
        input.display_name = name;
        input.publisher_id = publisher_id_;
        auto saved = h.service->save_skill_metadata(input);
        EXPECT_TRUE(saved) << saved.error().message();
    }
    // A cloud link for a local skill.
    void link(const std::string& skill_id, const std::string& cloud_skill_id = "c1") {
        sql("INSERT INTO cloud_links (skill_id, organization_id, organization_name, organization_kind, "
            "cloud_skill_id, slug) VALUES ('" +
            skill_id + "', 'org', 'Org', 'team', '" + cloud_skill_id + "', '" + skill_id + "')");
    }
    std::string publisher(const std::string& name = "Acme") {
        models::PublisherInput input;
        input.display_name = name;
        auto saved = h.service->save_publisher(input);
        EXPECT_TRUE(saved) << saved.error().message();
        return saved ? saved->id : std::string();
    }

    // Events pushed so far, in order: "inventory:{reason}" or "reviews".
    std::vector<std::string> events() const {
        std::vector<std::string> kinds;
        for (const auto& [name, payload] : h.sink->events())
            kinds.push_back(name == "inventory://changed"
                                ? "inventory:" + payload["reason"].get<std::string>()
                            : name == "review://changed" ? std::string("reviews")
                                                         : name);
        return kinds;
    }
    // The payload text of the nth event.
    std::string event_text(std::size_t n) const { return h.sink->texts().at(n).second; }
    void forget_events() { seen_ = h.sink->texts().size(); }
    std::vector<std::string> new_events() const {
        auto all = events();
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(seen_, all.size())), all.end()};
    }
    static nlohmann::json value_of(const std::string& envelope) {
        return nlohmann::json::parse(envelope)["value"];
    }

private:
    std::size_t seen_ = 0;
    std::string publisher_id_;
};

}  // namespace quenmarrow::shell
