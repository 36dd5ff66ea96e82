// The native dialog service: a modal chooser of exactly one folder, given only a
// title, and a blocking message dialog with OK and Cancel. Callable from any
// thread; the window layer runs the dialogs on the main thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "error/core_error.h"

namespace quenmarrow::platform::dialogs {

class DialogService {
public:
    virtual ~DialogService() = default;
    // Nothing when the user cancelled; an error when the chosen entry is not a local folder.
    virtual Result<std::optional<std::filesystem::path>> pick_folder(const std::string& title) = 0;
    // True when the user chose OK.
    virtual bool confirm(const std::string& title, const std::string& message) = 0;
};

}  // namespace quenmarrow::platform::dialogs
