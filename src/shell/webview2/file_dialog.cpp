#include "shell/webview2/file_dialog.h"

#include "platform/windows/wide_text.h"
#include "shell/webview2/com.h"

#include <shobjidl.h>

namespace brokerly::shell::webview2 {

namespace {

// SetFolder rather than SetDefaultFolder: the dialog would otherwise open
// in the folder it remembers from last time, and the game's folder is the
// one the user is looking for.
void open_in(IFileOpenDialog& dialog, std::filesystem::path const& folder)
{
    IShellItem* raw_item = nullptr;
    if (FAILED(SHCreateItemFromParsingName(folder.c_str(), nullptr, IID_IShellItem, reinterpret_cast<void**>(&raw_item))) || !raw_item)
        return;
    ComPtr<IShellItem> item(raw_item);
    dialog.SetFolder(item.get());
}

}

std::optional<std::string> choose_saved_variables_file(HWND owner, std::optional<std::filesystem::path> const& start)
{
    IFileOpenDialog* raw_dialog = nullptr;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog, reinterpret_cast<void**>(&raw_dialog))))
        return std::nullopt;
    ComPtr<IFileOpenDialog> dialog(raw_dialog);
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    dialog->SetOptions((options | FOS_FORCEFILESYSTEM | FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST) & ~FOS_ALLOWMULTISELECT);
    dialog->SetTitle(L"Select Brokerly.lua");
    COMDLG_FILTERSPEC const filter[] = { { L"SavedVariables", L"*.lua" } };
    dialog->SetFileTypes(1, filter);
    if (start)
        open_in(*dialog, *start);
    if (FAILED(dialog->Show(owner)))
        return std::nullopt;
    IShellItem* raw_item = nullptr;
    if (FAILED(dialog->GetResult(&raw_item)) || !raw_item)
        return std::nullopt;
    ComPtr<IShellItem> item(raw_item);
    LPWSTR raw_path = nullptr;
    if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &raw_path)) || !raw_path)
        return std::nullopt;
    CoTaskText path(raw_path);
    return platform::to_utf8(path.get());
}

}
