// Every registration function in one place: the bodies built so far.
#include "shell/command_table.h"

#include "shell/catalog_commands.h"
#include "shell/cloud_catalog_commands.h"
#include "shell/cloud_download_commands.h"
#include "shell/cloud_review_commands.h"
#include "shell/cloud_update_commands.h"
#include "shell/cloud_upload_commands.h"
#include "shell/command_registry.h"
#include "shell/folder_picker_commands.h"
#include "shell/library_commands.h"
#include "shell/publishing_commands.h"
#include "shell/plan_confirmation.h"
#include "shell/plan_preparation_commands.h"
#include "shell/review_commands.h"
#include "shell/scan_and_import_commands.h"
#include "shell/sign_in_commands.h"
#include "shell/sync_bridge_commands.h"
#include "shell/updater/update_commands.h"

namespace quenmarrow::shell {

// Builds a new registry on each call and passes the same object by reference through the
// functions, which add their bodies to it. A new command needs both a row in the table and a body
// attached by a function called here; if the call is left out, its rows stay without a body and
// are missing from command_table().
CommandRegistry registered_commands() {
    CommandRegistry registry;
    register_library_commands(registry);
    register_publishing_commands(registry);
    register_catalog_commands(registry);
    register_cloud_catalog_commands(registry);
    register_cloud_download_commands(registry);
    register_cloud_update_commands(registry);
    register_cloud_review_commands(registry);
    register_plan_preparation_commands(registry);
    register_review_commands(registry);
    register_folder_picker_commands(registry);
    register_plan_confirmation_commands(registry);
    register_scan_and_import_commands(registry);
    register_update_commands(registry);
    register_sign_in_commands(registry);
    register_sync_bridge_commands(registry);
    register_cloud_upload_commands(registry);
    return registry;
}

// The registry is a temporary that ends with this statement; returning the vector by value gives
// the caller a list that outlives it.
std::vector<Command> command_table() { return registered_commands().commands(); }

}  // namespace quenmarrow::shell
