#include "shell/gtk/file_chooser.h"

namespace brokerly::shell::gtk {

GtkFileChooserNative* saved_variables_chooser(GtkWindow* parent, std::optional<std::filesystem::path> const& start)
{
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new("Select Brokerly.lua", parent, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, FALSE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, "SavedVariables");
    gtk_file_filter_add_pattern(filter, "*.lua");
    gtk_file_chooser_add_filter(chooser, filter);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    // Hidden folders (a Wine prefix is one) are not shown by the chooser;
    // starting inside the game's folder spares the user the search.
    if (start)
        gtk_file_chooser_set_current_folder(chooser, start->c_str());
    return dialog;
}

}
