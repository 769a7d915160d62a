#pragma once

#include <filesystem>
#include <gtk/gtk.h>
#include <optional>

namespace brokerly::shell::gtk {

// The open-file dialog of "Browse", modal to `parent`: one SavedVariables
// file (*.lua) of the local file system, opening in `start` when given. The
// caller owns the returned dialog.
GtkFileChooserNative* saved_variables_chooser(GtkWindow* parent, std::optional<std::filesystem::path> const& start);

}
