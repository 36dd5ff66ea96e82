// The plan preparation and cancellation commands: their refusals as the page
// sees them, the review list pushed after a failed restore or rollback, and
// cancellation's null answer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "commands_fixture.h"

namespace quenmarrow::shell {
namespace {

using testing::CommandHarness;
using json = nlohmann::json;

class PlanPreparationCommands : public CommandsFixture {
protected:
    std::string call(std::string_view name, const json& args) { return h.call(name, args.dump()); }
    std::string place(const std::string& skill_id) {
        return call("prepare_placement",
                    {{"skillId", skill_id}, {"targets", {{{"kind", "agent"}, {"agentId", "claude"}}}}});
    }
    std::string plan_status(const std::string& id) {
        return rows("SELECT status FROM change_plans WHERE id = '" + id + "'").at(0);
    }
};

// A child process holding the library's lock file until it is killed.
class LockHolder {
public:
    explicit LockHolder(const std::string& lock_file) {
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        child_ = ::fork();
        if (child_ == 0) {
            const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
            (void)!::write(ready[1], "x", 1);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char byte = 0;
        locked_ = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~LockHolder() {
        ::kill(child_, SIGKILL);
        ::waitpid(child_, nullptr, 0);
    }
    bool locked() const { return locked_; }

private:
    pid_t child_ = -1;
    bool locked_ = false;
};

TEST_F(PlanPreparationCommands, NoTargetIsRefusedWithoutWaitingForTheLibrary) {
    const std::string skill = import_skill("alpha");
    LockHolder holder(h.library + "/Library Data/plan-execution.lock");
    ASSERT_TRUE(holder.locked());
    auto answer = h.send("prepare_placement", json{{"skillId", skill}, {"targets", json::array()}}.dump());
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the refusal waited for the library lock";
    EXPECT_EQ(answer.get(), mapped("Choose at least one agent or project"));
}

TEST_F(PlanPreparationCommands, PlacementRefusesDiscoveriesAndForeignFolders) {
    testing::make_dirs(agent + "/found");
    testing::write_file(agent + "/found/SKILL.md", "---\nname: found\n---\nFound\n");
    ASSERT_TRUE(h.service->scan_inventory());
    const auto discovered = rows("SELECT id FROM skills WHERE current_revision_hash IS NULL");
    ASSERT_EQ(discovered.size(), 1u);
    EXPECT_EQ(place(discovered[0]), mapped("Only imported skills can be placed"));

    const std::string skill = import_skill("alpha");
    const json prepared = value_of(place(skill));
    ASSERT_EQ(prepared["operations"].size(), 1u) << prepared;
    const std::string destination = prepared["operations"][0]["destination"];
    ASSERT_EQ(call("cancel_change_plan", {{"planId", prepared["id"]}}), CommandHarness::ok("null"));
    testing::make_dirs(destination);
    const std::string name = std::filesystem::path(destination).filename();
    const auto plans = rows("SELECT count(*) FROM change_plans");
    const std::string refused = place(skill);
    EXPECT_EQ(refused, mapped("Placement conflict: the destination already has a folder named " + name +
                              " that Quenmarrow does not manage"));
    EXPECT_EQ(json::parse(refused)["error"]["code"], "CONFLICT");
    EXPECT_EQ(json::parse(refused)["error"]["field"], "destination");
    EXPECT_EQ(rows("SELECT count(*) FROM change_plans"), plans) << "no plan stored";
    EXPECT_EQ(events(), std::vector<std::string>{});
}

TEST_F(PlanPreparationCommands, CancellationAnswersNullOnceAndThenRefuses) {
    const std::string skill = import_skill("alpha");
    const std::string id = value_of(place(skill))["id"];
    EXPECT_EQ(call("cancel_change_plan", {{"planId", id}}), CommandHarness::ok("null"));
    EXPECT_EQ(plan_status(id), "cancelled");
    EXPECT_EQ(call("cancel_change_plan", {{"planId", id}}),
              mapped("Only a prepared change plan can be cancelled"));
    EXPECT_EQ(call("cancel_change_plan", {{"planId", "unknown-plan"}}), mapped("Change plan not found"));
    EXPECT_EQ(events(), std::vector<std::string>{});
}

TEST_F(PlanPreparationCommands, RestoreChecksTheHashAndAFailedRollbackPushesTheReviews) {
    const std::string skill = import_skill("alpha");
    for (const std::string& hash : {std::string(63, 'a'), std::string(63, 'a') + "g"})
        EXPECT_EQ(call("prepare_restore", {{"skillId", skill}, {"contentHash", hash}}),
                  mapped("Invalid content hash"))
            << hash;
    EXPECT_EQ(call("prepare_restore", {{"skillId", skill}, {"contentHash", std::string(64, 'A')}}),
              mapped("Revision not found"))
        << "upper-case digits pass the hash check";
    EXPECT_EQ(events(), (std::vector<std::string>{"reviews", "reviews", "reviews"}));

    forget_events();
    EXPECT_EQ(
        call("prepare_rollback", {{"skillId", skill}}),
        CommandHarness::error(R"({"code":"VALIDATION","message":"There is no earlier cloud revision of this )"
                              R"(skill to restore.","recoverable":true})"));
    EXPECT_EQ(new_events(), std::vector<std::string>{"reviews"});

    const json migration = value_of(call("prepare_placement_migration", json::object()));
    EXPECT_EQ(migration["status"], "completed");
    EXPECT_EQ(migration["operations"], json::array());
}

}  // namespace
}  // namespace quenmarrow::shell
