// FileEventNotifier: watches folders recursively and calls its handler once
// per delivered event or error, on a thread of its own. Destroying the
// notifier ends delivery: no handler call starts after the destructor returns.
#pragma once

#include <filesystem>
#include <functional>

#include "error/core_error.h"

namespace quenmarrow::platform::watch {

// Called for every event (success) or notifier error; it must only signal.
using FileEventHandler = std::function<void(const Result<void>& event)>;

class FileEventNotifier {
public:
    virtual ~FileEventNotifier() = default;
    // Adds a recursive watch of the folder and of every folder that appears below it.
    virtual Result<void> watch_recursive(const std::filesystem::path& folder) = 0;
};

}  // namespace quenmarrow::platform::watch
