// The command table's rows: the only list of command names, read by the
// dispatcher (through CommandRegistry) and by the table's tests.
#include <algorithm>

#include "shell/command_table.h"

namespace quenmarrow::shell {

namespace {

using enum Injected;
using enum CommandGroup;
// A call to a sync row is read and dispatched on the router's command worker, in turn with the
// other calls posted there.
constexpr CommandRuns sync = CommandRuns::sync;
// The router sends a task row's call straight to a task only if the quoted name is made of
// lower-case letters, digits and "_" and is at most 64 characters long. A name outside that form
// is read on the command worker first, so keep new task names within it.
constexpr CommandRuns task = CommandRuns::task;

// Builders for the argument lists below. They copy no text: the key is a view, so it must come
// from a string literal, as in each row here. The record name stays empty for the kinds other than
// record.
constexpr ArgumentKey text(std::string_view key) { return {key, ArgType::string}; }
// For a key with its own argument type, apart from a required string: publish_skills pairs the
// list skillIds with an optional organizationId.
constexpr ArgumentKey maybe_text(std::string_view key) { return {key, ArgType::optional_string}; }
constexpr ArgumentKey flag(std::string_view key) { return {key, ArgType::boolean}; }
constexpr ArgumentKey texts(std::string_view key) { return {key, ArgType::string_list}; }
// The second text is only a label stored in the row. Nothing here ties it to a C++ type, so a
// misspelt name still compiles; "list of PlacementTarget" shows that it need not even be a single
// type name.
constexpr ArgumentKey record(std::string_view key, std::string_view name) {
    return {key, ArgType::record, name};
}

// Names must be unique, because the lookup below stops at the first match and a second row of the
// same name would never be found by it. A row holds at most three injected values and four
// argument keys; install_cloud_revision fills both lists. One entry more would write past the
// fixed array inside Few, which a constexpr table turns into a compile error instead of a fault at
// run time. An empty {} gives a list of size 0. Swapping two keys in a row changes the order in
// which they are decoded, so it is more than a matter of layout.
constexpr CommandRow kRows[] = {
    {"get_app_state", sync, {service}, {}, library},
    {"get_folder_configuration", sync, {service}, {}, library},
    {"find_agent_folders", sync, {service}, {}, library},
    {"confirm_agent_folders", sync, {service}, {}, library},
    {"remove_agent_folder", sync, {service}, {text("agentId")}, library},
    {"set_auto_update", sync, {app, service}, {flag("enabled")}, library},
    {"list_projects", sync, {service}, {}, library},
    {"remove_project", sync, {service}, {text("projectId")}, library},
    {"set_project_agents", sync, {service}, {text("projectId"), texts("agentIds")}, library},
    {"list_unpublished_skills", sync, {service}, {}, publishing},
    {"publish_skills", sync, {app, service}, {texts("skillIds"), maybe_text("organizationId")}, publishing},
    {"set_cloud_upload_slug", sync, {app, service}, {text("skillId"), text("slug")}, publishing},
    {"list_publishers", sync, {service}, {}, catalog},
    {"save_publisher", sync, {app, service}, {record("input", "PublisherInput")}, catalog},
    {"list_packs", sync, {service}, {}, catalog},
    {"save_pack", sync, {app, service}, {record("input", "PackInput")}, catalog},
    {"reorder_packs", sync, {app, service}, {record("input", "ReorderPacksInput")}, catalog},
    {"save_skill_metadata", sync, {app, service}, {record("input", "SkillMetadataInput")}, catalog},
    {"match_skill_metadata", sync, {app, service}, {record("input", "MatchSkillInput")}, catalog},
    {"get_skill_detail", sync, {service}, {text("skillId")}, catalog},
    {"read_skill_document",
     sync,
     {service},
     {text("skillId"), maybe_text("contentHash"), maybe_text("path")},
     catalog},
    {"list_revisions", sync, {service}, {text("skillId")}, catalog},
    {"prepare_placement",
     sync,
     {service},
     {text("skillId"), record("targets", "list of PlacementTarget")},
     plan_preparation},
    {"prepare_placement_migration", sync, {service}, {}, plan_preparation},
    {"prepare_rollback", sync, {app, service}, {text("skillId")}, plan_preparation},
    {"prepare_restore", sync, {app, service}, {text("skillId"), text("contentHash")}, plan_preparation},
    {"prepare_import", sync, {service}, {text("skillId")}, plan_preparation},
    {"cancel_change_plan", sync, {service}, {text("planId")}, plan_preparation},
    {"list_review_items", sync, {service}, {}, reviews},
    {"refresh_review", sync, {app, service}, {}, reviews},
    {"dismiss_review", sync, {app, service}, {text("reviewId")}, reviews},
    {"save_external_change", sync, {app, service}, {text("reviewId"), text("reviewToken")}, reviews},
    {"keep_installed_revision", sync, {app, service}, {text("reviewId"), text("reviewToken")}, reviews},
    {"unpin_cloud_revision", sync, {app, service}, {text("skillId")}, reviews},
    {"choose_library", task, {app, service}, {}, folder_pickers},
    {"choose_agent_folder", task, {app, service}, {text("agentId")}, folder_pickers},
    {"add_project", task, {app, service}, {}, folder_pickers},
    {"choose_local_skill_import", task, {app, service}, {}, folder_pickers},
    {"confirm_change_plan", task, {app, service, auth}, {text("planId")}, plan_confirmation},
    {"scan_inventory", task, {app, service}, {}, scan_and_import},
    // The application handle reaches the blocking pool that runs the import.
    {"prepare_url_import", task, {app, service}, {text("sourceUrl")}, scan_and_import},
    {"get_release_status", sync, {app}, {}, self_update},
    {"check_for_update", task, {app}, {}, self_update},
    {"install_update", task, {app}, {text("expectedVersion")}, self_update},
    {"cloud_session", task, {auth}, {}, cloud},
    {"cloud_sign_in", task, {app, auth}, {}, cloud},
    {"cloud_sign_out", task, {app, auth}, {}, cloud},
    {"cloud_access_token", task, {auth}, {}, cloud},
    {"cloud_organizations", task, {app, auth, service}, {}, cloud},
    {"cloud_library", task, {app, auth, service}, {}, cloud},
    {"cloud_sync_account", task, {auth, cache, instances}, {}, cloud},
    {"cloud_sync_fetch", task, {auth}, {record("request", "SyncFetchRequest")}, cloud},
    {"prepare_cloud_download", task, {app, auth, service}, {texts("cloudSkillIds")}, cloud},
    {"install_cloud_revision",
     task,
     {app, auth, service},
     {text("organizationId"), text("skillId"), text("revisionId"), text("expectedHash")},
     cloud},
    {"cloud_automatic_install",
     task,
     {app, auth, service},
     {text("organizationId"), text("skillId"), text("revisionId"), text("expectedHash")},
     cloud},
    {"check_cloud_updates", task, {app, auth, service}, {}, cloud},
    {"apply_cloud_updates",
     task,
     {app, auth, service},
     {record("cloudSkillIds", "CloudUpdateSelection")},
     cloud},
    {"apply_update_review",
     task,
     {app, auth, service},
     {text("reviewId"), record("consent", "UpdateConsent")},
     cloud},
    {"resolve_local_change",
     task,
     {app, auth, service},
     {text("reviewId"), record("choice", "LocalChangeChoice"), text("reviewToken")},
     cloud},
    {"resolve_metadata_conflict",
     task,
     {app, auth, service},
     {text("reviewId"), record("choice", "LocalChangeChoice")},
     cloud},
    {"retry_cloud_uploads", task, {app, auth, service}, {}, cloud},
};

}  // namespace

// Maps each shared value to a fixed text. The views point at string literals, so callers may keep
// them. The switch has no default, which lets a compiler with switch warnings point out an
// enumerator added without a case.
std::string_view injected_key(Injected key) {
    switch (key) {
        case Injected::app:
            return "app";
        case Injected::service:
            return "service";
        case Injected::auth:
            return "auth";
        case Injected::cache:
            return "cache";
        case Injected::instances:
            return "instances";
    }
    // Reached only by a value outside the five enumerators, such as one made by a cast; without it
    // the function would run off its end, which is undefined behaviour.
    return "app";
}

// The span covers a constant array with static storage, so it and pointers into it stay valid for
// the whole run.
std::span<const CommandRow> command_rows() { return kRows; }

// The pointer leads into the constant table: the caller must not free it and may keep it, but has
// to test it for null first.
const CommandRow* find_command_row(std::string_view name) {
    // A linear search by exact, case-sensitive comparison: "list_projects" stops at the seventh
    // row, while "List_projects" or an empty name runs through the whole table.
    auto found = std::find_if(std::begin(kRows), std::end(kRows),
                              [&](const CommandRow& row) { return row.name == name; });
    // The end iterator refers to no row, so it is turned into null before anything is
    // dereferenced.
    return found == std::end(kRows) ? nullptr : &*found;
}

}  // namespace quenmarrow::shell
