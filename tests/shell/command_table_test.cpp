// The command table as one array: the names, how each command runs, its shared
// values and argument keys, written out here independently of the table, and
// the bodies attached so far.
#include "shell/command_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "service/quenmarrow_service.h"
#include "shell/command_registry.h"

namespace quenmarrow::shell {
namespace {

// name | runs | injected | arguments as key:type
struct Expected {
    const char* name;
    const char* runs;
    // Shared value keys in the row's own order, separated by one space. `app service` and `service
    // app` would not compare equal.
    const char* injected;
    // Space-separated `key:type` pairs in row order, empty for a command without arguments. A
    // record argument gives its record name as the type, and that name may contain spaces, as in
    // `targets:list of PlacementTarget`.
    const char* arguments;
};

// Compared with the table index by index, so order counts. A new command has to be inserted here
// at its table position, added to the name list further down, and reflected in the three totals.
constexpr Expected kExpected[] = {
    {"get_app_state", "sync", "service", ""},
    {"get_folder_configuration", "sync", "service", ""},
    {"find_agent_folders", "sync", "service", ""},
    {"confirm_agent_folders", "sync", "service", ""},
    {"remove_agent_folder", "sync", "service", "agentId:string"},
    {"set_auto_update", "sync", "app service", "enabled:boolean"},
    {"list_projects", "sync", "service", ""},
    {"remove_project", "sync", "service", "projectId:string"},
    {"set_project_agents", "sync", "service", "projectId:string agentIds:strings"},
    {"list_unpublished_skills", "sync", "service", ""},
    {"publish_skills", "sync", "app service", "skillIds:strings organizationId:optional"},
    {"set_cloud_upload_slug", "sync", "app service", "skillId:string slug:string"},
    {"list_publishers", "sync", "service", ""},
    {"save_publisher", "sync", "app service", "input:PublisherInput"},
    {"list_packs", "sync", "service", ""},
    {"save_pack", "sync", "app service", "input:PackInput"},
    {"reorder_packs", "sync", "app service", "input:ReorderPacksInput"},
    {"save_skill_metadata", "sync", "app service", "input:SkillMetadataInput"},
    {"match_skill_metadata", "sync", "app service", "input:MatchSkillInput"},
    {"get_skill_detail", "sync", "service", "skillId:string"},
    {"read_skill_document", "sync", "service", "skillId:string contentHash:optional path:optional"},
    {"list_revisions", "sync", "service", "skillId:string"},
    {"prepare_placement", "sync", "service", "skillId:string targets:list of PlacementTarget"},
    {"prepare_placement_migration", "sync", "service", ""},
    {"prepare_rollback", "sync", "app service", "skillId:string"},
    {"prepare_restore", "sync", "app service", "skillId:string contentHash:string"},
    {"prepare_import", "sync", "service", "skillId:string"},
    {"cancel_change_plan", "sync", "service", "planId:string"},
    {"list_review_items", "sync", "service", ""},
    {"refresh_review", "sync", "app service", ""},
    {"dismiss_review", "sync", "app service", "reviewId:string"},
    {"save_external_change", "sync", "app service", "reviewId:string reviewToken:string"},
    {"keep_installed_revision", "sync", "app service", "reviewId:string reviewToken:string"},
    {"unpin_cloud_revision", "sync", "app service", "skillId:string"},
    {"choose_library", "task", "app service", ""},
    {"choose_agent_folder", "task", "app service", "agentId:string"},
    {"add_project", "task", "app service", ""},
    {"choose_local_skill_import", "task", "app service", ""},
    {"confirm_change_plan", "task", "app service auth", "planId:string"},
    {"scan_inventory", "task", "app service", ""},
    {"prepare_url_import", "task", "app service", "sourceUrl:string"},
    {"get_release_status", "sync", "app", ""},
    {"check_for_update", "task", "app", ""},
    {"install_update", "task", "app", "expectedVersion:string"},
    {"cloud_session", "task", "auth", ""},
    {"cloud_sign_in", "task", "app auth", ""},
    {"cloud_sign_out", "task", "app auth", ""},
    {"cloud_access_token", "task", "auth", ""},
    {"cloud_organizations", "task", "app auth service", ""},
    {"cloud_library", "task", "app auth service", ""},
    {"cloud_sync_account", "task", "auth cache instances", ""},
    {"cloud_sync_fetch", "task", "auth", "request:SyncFetchRequest"},
    {"prepare_cloud_download", "task", "app auth service", "cloudSkillIds:strings"},
    {"install_cloud_revision", "task", "app auth service",
     "organizationId:string skillId:string revisionId:string expectedHash:string"},
    {"cloud_automatic_install", "task", "app auth service",
     "organizationId:string skillId:string revisionId:string expectedHash:string"},
    {"check_cloud_updates", "task", "app auth service", ""},
    {"apply_cloud_updates", "task", "app auth service", "cloudSkillIds:CloudUpdateSelection"},
    {"apply_update_review", "task", "app auth service", "reviewId:string consent:UpdateConsent"},
    {"resolve_local_change", "task", "app auth service",
     "reviewId:string choice:LocalChangeChoice reviewToken:string"},
    {"resolve_metadata_conflict", "task", "app auth service", "reviewId:string choice:LocalChangeChoice"},
    {"retry_cloud_uploads", "task", "app auth service", ""},
};

// Joins the keys with a space before each one but the first, giving `app auth service` for three
// keys and an empty text for none, the form used in kExpected.
std::string spelled_injected(const CommandRow& row) {
    std::string text;
    for (Injected key : row.injected) text += (text.empty() ? "" : " ") + std::string(injected_key(key));
    return text;
}

// Spells a row's arguments the way kExpected writes them. For `read_skill_document` the result is
// `skillId:string contentHash:optional path:optional`, so a changed key, type or order appears as
// a readable text difference.
std::string spelled_arguments(const CommandRow& row) {
    std::string text;
    for (const ArgumentKey& argument : row.arguments) {
        std::string type;
        // There is no default branch. An ArgType without a case leaves `type` empty, the result
        // ends in a bare colon, and the comparison with kExpected fails.
        switch (argument.type) {
            case ArgType::string:
                type = "string";
                break;
            case ArgType::optional_string:
                type = "optional";
                break;
            case ArgType::boolean:
                type = "boolean";
                break;
            case ArgType::string_list:
                type = "strings";
                break;
            case ArgType::record:
                // A record argument carries its own type name, which tells two record arguments
                // apart where the enum value alone could not.
                type = std::string(argument.record);
                break;
        }
        text += (text.empty() ? "" : " ") + std::string(argument.key) + ":" + type;
    }
    return text;
}

TEST(CommandTable, RowsAreTheCommandsThePageMayCall) {
    auto rows = command_rows();
    // This has to stop the test on a mismatch, because the loop uses the table's index to read
    // kExpected and would run past its end if the table were longer.
    ASSERT_EQ(rows.size(), std::size(kExpected));
    std::set<std::string_view> names;
    std::size_t sync = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const CommandRow& row = rows[i];
        const Expected& expected = kExpected[i];
        EXPECT_EQ(row.name, expected.name);
        // insert() reports false in `second` when the name is already in the set, so a duplicate
        // is reported by name at its second appearance.
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
        // The bounds are the shortest and longest names in the table: `save_pack` has 9 characters
        // and `prepare_placement_migration` has 27. A command outside that range needs new bounds
        // here.
        EXPECT_GE(row.name.size(), 9u) << row.name;
        EXPECT_LE(row.name.size(), 27u) << row.name;
        // Lower-case ASCII letters and underscores pass; digits, hyphens, spaces and capitals do
        // not.
        EXPECT_TRUE(std::all_of(row.name.begin(), row.name.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || c == '_';
        })) << row.name;
        EXPECT_EQ(row.runs == CommandRuns::sync ? "sync" : "task", std::string(expected.runs)) << row.name;
        // The comparison yields a bool, which adds 1 for a sync row and 0 for a task row.
        sync += row.runs == CommandRuns::sync;
        EXPECT_EQ(spelled_injected(row), expected.injected) << row.name;
        EXPECT_EQ(spelled_arguments(row), expected.arguments) << row.name;
        // Compares addresses, not contents: the lookup has to return the very row in the table
        // rather than an equal copy.
        EXPECT_EQ(find_command_row(row.name), &row);
    }
    // The totals are written as numbers so that a row changed both in the table and in kExpected
    // still has to be confirmed here: 35 sync and 26 task make 61.
    EXPECT_EQ(names.size(), 61u);
    EXPECT_EQ(sync, 35u);
    EXPECT_EQ(rows.size() - sync, 26u);
    // A name that is not an exact match gives a null pointer, so callers that may hold an unknown
    // name have to check before dereferencing.
    EXPECT_EQ(find_command_row("get_app_state "), nullptr);
    EXPECT_EQ(find_command_row("Get_App_State"), nullptr);
}

TEST(CommandTable, TheBodiesBuiltSoFarAreRegisteredOnce) {
    CommandRegistry registry = registered_commands();
    // Checked before the names, because a body that does not fit its row is described here with
    // its reason, whereas the name list would just show a gap.
    EXPECT_EQ(registry.problems(), std::vector<std::string>());
    // The same names in the same order as kExpected. Equality with registry.names() therefore
    // means that every row has a body attached.
    const std::vector<std::string_view> expected = {
        "get_app_state",
        "get_folder_configuration",
        "find_agent_folders",
        "confirm_agent_folders",
        "remove_agent_folder",
        "set_auto_update",
        "list_projects",
        "remove_project",
        "set_project_agents",
        "list_unpublished_skills",
        "publish_skills",
        "set_cloud_upload_slug",
        "list_publishers",
        "save_publisher",
        "list_packs",
        "save_pack",
        "reorder_packs",
        "save_skill_metadata",
        "match_skill_metadata",
        "get_skill_detail",
        "read_skill_document",
        "list_revisions",
        "prepare_placement",
        "prepare_placement_migration",
        "prepare_rollback",
        "prepare_restore",
        "prepare_import",
        "cancel_change_plan",
        "list_review_items",
        "refresh_review",
        "dismiss_review",
        "save_external_change",
        "keep_installed_revision",
        "unpin_cloud_revision",
        "choose_library",
        "choose_agent_folder",
        "add_project",
        "choose_local_skill_import",
        "confirm_change_plan",
        "scan_inventory",
        "prepare_url_import",
        "get_release_status",
        "check_for_update",
        "install_update",
        "cloud_session",
        "cloud_sign_in",
        "cloud_sign_out",
        "cloud_access_token",
        "cloud_organizations",
        "cloud_library",
        "cloud_sync_account",
        "cloud_sync_fetch",
        "prepare_cloud_download",
        "install_cloud_revision",
        "cloud_automatic_install",
        "check_cloud_updates",
        "apply_cloud_updates",
        "apply_update_review",
        "resolve_local_change",
        "resolve_metadata_conflict",
        "retry_cloud_uploads",
    };
    EXPECT_EQ(registry.names(), expected);
    auto table = command_table();
    // Ties the command table to the registry's names by size before the loop looks at how each
    // entry runs.
    ASSERT_EQ(table.size(), expected.size());
    // Each command's way of running has to agree with its row, since the two are held in separate
    // structures. The lookup is dereferenced, so every command name must exist as a row.
    for (const Command& command : table)
        EXPECT_EQ(command.runs, find_command_row(command.name)->runs) << command.name;
}

// The test never calls these three bodies; their parameter lists are what matters. The registry
// compares them with the shared values and arguments that a row lists.
CommandOutcome takes_a_flag(std::shared_ptr<service::QuenmarrowService>, bool) { return JsonText(nullptr); }
CommandOutcome takes_nothing() { return JsonText(nullptr); }
CommandOutcome takes_the_service(std::shared_ptr<service::QuenmarrowService>) { return JsonText(nullptr); }

// A bad registration does not throw or stop the ones after it. Each adds one sentence to
// problems() and leaves the name list as it was.
TEST(CommandTable, ABodyThatFitsNoRowIsAProblemAndIsNotAttached) {
    CommandRegistry registry;
    // This one fits, since the row injects `service` and lists no arguments. It is the one
    // registration of the five that leaves a name behind.
    registry.add("get_app_state", &takes_the_service);
    registry.add("get_app_state", &takes_the_service);  // twice
    registry.add("get_app_stat", &takes_the_service);   // no such row
    registry.add("remove_project", &takes_a_flag);      // a flag where the row reads a string
    registry.add("list_projects", &takes_nothing);      // the service left out
    // The problems come in the order of the add() calls, with none for the first call, so five
    // registrations give four sentences.
    EXPECT_EQ(registry.problems(),
              (std::vector<std::string>{
                  "command `get_app_state` is registered twice",
                  "a body is registered for `get_app_stat`, which is no command of the table",
                  "the body of `remove_project` takes other parameters than its row lists",
                  "the body of `list_projects` takes other parameters than its row lists",
              }));
    // The second attempt under `get_app_state` is dropped without removing the first, so the name
    // is still there, once.
    EXPECT_EQ(registry.names(), std::vector<std::string_view>{"get_app_state"});
}

}  // namespace
}  // namespace quenmarrow::shell
