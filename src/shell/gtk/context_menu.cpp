/*
 * Edits the menu in place in three passes: the navigation items go first, because their removal
 * can leave separators side by side or at an end, then repeated separators, then a trailing one.
 */
#include "shell/gtk/context_menu.h"

#include "shell/gtk/handles.h"

namespace brokerly::shell::gtk {

void remove_page_navigation(WebKitContextMenu* menu)
{
    // Copies of the menu's list, which removing items changes.
    GListPtr items(g_list_copy(webkit_context_menu_get_items(menu)));
    for (GList* it = items.get(); it; it = it->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(it->data);
        switch (webkit_context_menu_item_get_stock_action(item)) {
        case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
        case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
        case WEBKIT_CONTEXT_MENU_ACTION_STOP:
        case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
            webkit_context_menu_remove(menu, item);
            break;
        default:
            break;
        }
    }

    // Starting as true makes a separator at the very top count as a repeat.
    bool previous_was_separator = true;
    // The first copy still lists the items just removed, so this pass needs a fresh one.
    items.reset(g_list_copy(webkit_context_menu_get_items(menu)));
    for (GList* it = items.get(); it; it = it->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(it->data);
        bool const separator = webkit_context_menu_item_is_separator(item);
        // The flag stays true after a removal: of item, separator, separator, item, only the
        // second separator goes.
        if (separator && previous_was_separator)
            webkit_context_menu_remove(menu, item);
        else
            previous_was_separator = separator;
    }
    // No two separators are adjacent by now, so one check suffices; an empty menu would wrap count
    // - 1.
    if (guint const count = webkit_context_menu_get_n_items(menu); count > 0) {
        WebKitContextMenuItem* last = webkit_context_menu_get_item_at_position(menu, count - 1);
        if (webkit_context_menu_item_is_separator(last))
            webkit_context_menu_remove(menu, last);
    }
}

}
