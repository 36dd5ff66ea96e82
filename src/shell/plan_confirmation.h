// The change-plan confirmation command: the native dialog, then the plan
// cancelled (declined) or confirmed and applied (accepted). What follows a
// successful confirmation is after_plan_confirmed: the plan's cloud uploads
// queued, one outbox pass when something was, then the state and the reviews
// pushed. Nothing of the library is locked while the dialog is open.
#pragma once

#include <memory>

#include "models/documents.h"
#include "shell/command_registry.h"

namespace quenmarrow::shell {

inline constexpr std::string_view kConfirmChangeTitle = "Confirm Quenmarrow Change";
inline constexpr std::string_view kConfirmChangeMessage =
    "Quenmarrow will apply the reviewed filesystem operations in this change plan.";

// The result to answer; its state is the one pushed.
models::ConfirmResult after_plan_confirmed(const AppHandle& app,
                                           const std::shared_ptr<service::QuenmarrowService>& service,
                                           const std::shared_ptr<cloud::CloudAuth>& auth,
                                           models::ConfirmResult result);

void register_plan_confirmation_commands(CommandRegistry& registry);

}  // namespace quenmarrow::shell
