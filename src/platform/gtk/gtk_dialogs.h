// DialogService on GTK dialogs, modal to the application window. Called from a
// command task, it runs the dialog on the main thread and waits for the answer.
#pragma once

#include <gtk/gtk.h>

#include "platform/dialogs/dialog_service.h"

namespace quenmarrow::platform::gtk {

class GtkDialogService final : public dialogs::DialogService {
public:
    explicit GtkDialogService(GtkWindow* parent) : parent_(parent) {}

    Result<std::optional<std::filesystem::path>> pick_folder(const std::string& title) override;
    bool confirm(const std::string& title, const std::string& message) override;

private:
    GtkWindow* parent_;
};

}  // namespace quenmarrow::platform::gtk
