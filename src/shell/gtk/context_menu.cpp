#include "shell/gtk/context_menu.h"

namespace brokerly::shell::gtk {

void remove_page_navigation(WebKitContextMenu* menu)
{
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* it = items; it; it = it->next) {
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
    g_list_free(items);

    bool previous_was_separator = true;
    items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* it = items; it; it = it->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(it->data);
        bool const separator = webkit_context_menu_item_is_separator(item);
        if (separator && previous_was_separator)
            webkit_context_menu_remove(menu, item);
        else
            previous_was_separator = separator;
    }
    g_list_free(items);
    if (guint const count = webkit_context_menu_get_n_items(menu); count > 0) {
        WebKitContextMenuItem* last = webkit_context_menu_get_item_at_position(menu, count - 1);
        if (webkit_context_menu_item_is_separator(last))
            webkit_context_menu_remove(menu, last);
    }
}

}
