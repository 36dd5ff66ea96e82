// Test builds only: the native dialogs answered from a JSON file instead of a
// user, so that a test can run the whole application as a child process.
//   {"folders": ["/picked/first", "/picked/second"], "confirm": {"Title": true}}
// Each folder pick takes (and removes from the file) the first entry of
// "folders"; none left is "cancelled". A confirmation is accepted only when its
// title maps to true. Every dialog shown is appended to "<file>.log" as a JSON
// line {"kind","title","message","answer"}. The file is read at every dialog.
#pragma once

#include <memory>

#include "platform/dialogs/dialog_service.h"

namespace quenmarrow::platform::dialogs {

// Null unless a test build was given a script file (seams::kDialogScriptVariable).
std::shared_ptr<DialogService> script_file_dialogs_from_environment();

}  // namespace quenmarrow::platform::dialogs
