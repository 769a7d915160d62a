// The chooser of "Browse" as GTK builds it, on a display of its own.

#include "shell/gtk/file_chooser.h"
#include "shell/gtk/handles.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace fs = std::filesystem;
using brokerly::shell::gtk::GObjectPtr;
using brokerly::shell::gtk::GText;
using brokerly::shell::gtk::saved_variables_chooser;

TEST(FileChooser, OpensInTheGivenFolderEvenAHiddenOne)
{
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    brokerly::test::TempDir dir;
    // A Wine prefix is a hidden folder, which the chooser lists nowhere.
    fs::path const saved = dir / ".wine/drive_c/Program Files/World of Warcraft/_retail_/WTF/Account/A/SavedVariables";
    fs::create_directories(saved);

    GObjectPtr<GtkFileChooserNative> chooser(saved_variables_chooser(nullptr, saved));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser.get()));
    // The chooser changes folder as it loads it, on the main loop.
    GText folder;
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        folder = GText(gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser.get())));
        if (folder && fs::path(folder.get()) == saved)
            break;
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(folder) << "the chooser has no folder";
    EXPECT_EQ(fs::path(folder.get()), saved);
    gtk_native_dialog_hide(GTK_NATIVE_DIALOG(chooser.get()));
    EXPECT_EQ(gtk_native_dialog_get_title(GTK_NATIVE_DIALOG(chooser.get())), std::string("Select Brokerly.lua"));
    EXPECT_FALSE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(chooser.get())));
}
