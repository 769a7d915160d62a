#include "shell/webview2/clipboard.h"

#include "platform/os_error.h"
#include "platform/windows/wide_text.h"

#include <cstring>

namespace brokerly::shell {

namespace {

bool open_clipboard(HWND owner)
{
    for (int tries = 0; tries < 10; ++tries) {
        if (OpenClipboard(owner))
            return true;
        Sleep(20);
    }
    return false;
}

std::string last_error_text(char const* doing)
{
    return std::string(doing) + ": " + last_os_error_text();
}

}

Result<Done> put_on_clipboard(HWND owner, std::string_view utf8)
{
    auto wide = platform::to_wide(utf8);
    if (!wide)
        return fail(wide.error());
    std::size_t const bytes = (wide->size() + 1) * sizeof(wchar_t);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (!memory)
        return fail(last_error_text("could not copy to the clipboard"));
    if (void* target = GlobalLock(memory)) {
        std::memcpy(target, wide->c_str(), bytes);
        GlobalUnlock(memory);
    } else {
        GlobalFree(memory);
        return fail(last_error_text("could not copy to the clipboard"));
    }
    if (!open_clipboard(owner)) {
        GlobalFree(memory);
        return fail(last_error_text("the clipboard is in use by another program"));
    }
    EmptyClipboard();
    // On success the clipboard owns the memory; otherwise it is still ours.
    bool const placed = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
    auto const error = placed ? Result<Done>(Done {}) : Result<Done>(fail(last_error_text("could not copy to the clipboard")));
    CloseClipboard();
    if (!placed)
        GlobalFree(memory);
    return error;
}

}
