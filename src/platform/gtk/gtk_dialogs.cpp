// The folder chooser selects exactly one folder; the message dialog offers OK
// and Cancel, and anything but OK (Escape, closing it) counts as Cancel.
#include "platform/gtk/gtk_dialogs.h"

#include "platform/gtk/main_thread.h"

namespace quenmarrow::platform::gtk {

Result<std::optional<std::filesystem::path>> GtkDialogService::pick_folder(const std::string& title) {
    Result<std::optional<std::filesystem::path>> chosen;
    run_on_main([&] {
        GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), parent_, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                        "_Cancel", GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT,
                                                        nullptr);
        gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), FALSE);
        gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
        if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
            // Accepted without a local file name: not a cancel, the entry is unusable.
            if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                chosen = std::optional(std::filesystem::path(name));
                g_free(name);
            } else {
                chosen = fail("The chosen folder is not a local folder");
            }
        }
        gtk_widget_destroy(dialog);
    });
    return chosen;
}

bool GtkDialogService::confirm(const std::string& title, const std::string& message) {
    bool accepted = false;
    run_on_main([&] {
        GtkWidget* dialog = gtk_message_dialog_new(parent_, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_OK_CANCEL,
                                                   "%s", title.c_str());
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
        accepted = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK;
        gtk_widget_destroy(dialog);
    });
    return accepted;
}

}  // namespace quenmarrow::platform::gtk
