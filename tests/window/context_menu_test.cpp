/*
 * Checks which entries remove_page_navigation leaves in a WebKit context menu. Each case writes
 * its menu as a short string, which menu_of turns into real WebKit items. The function under test
 * edits that menu in place, and letters_of reads it back as a string to compare with the expected
 * one.
 */
#include "shell/gtk/context_menu.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using brokerly::shell::gtk::remove_page_navigation;

namespace {

// One letter per item: the stock actions by their first letter, "-" for a
// separator.
WebKitContextMenu* menu_of(std::string const& letters)
{
    WebKitContextMenu* menu = webkit_context_menu_new();
    for (char c : letters) {
        switch (c) {
        case 'B': webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action(WEBKIT_CONTEXT_MENU_ACTION_GO_BACK)); break;
        case 'F': webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action(WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD)); break;
        case 'S': webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action(WEBKIT_CONTEXT_MENU_ACTION_STOP)); break;
        case 'R': webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action(WEBKIT_CONTEXT_MENU_ACTION_RELOAD)); break;
        case 'C': webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action(WEBKIT_CONTEXT_MENU_ACTION_COPY)); break;
        case 'P': webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action(WEBKIT_CONTEXT_MENU_ACTION_PASTE)); break;
        case 'A': webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action(WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL)); break;
        case '-': webkit_context_menu_append(menu, webkit_context_menu_item_new_separator()); break;
        }
    }
    return menu;
}

std::string letters_of(WebKitContextMenu* menu)
{
    std::string letters;
    for (GList* it = webkit_context_menu_get_items(menu); it; it = it->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(it->data);
        // Asked first, since a separator has no stock action and would otherwise read as '?'.
        if (webkit_context_menu_item_is_separator(item)) {
            letters += '-';
            continue;
        }
        switch (webkit_context_menu_item_get_stock_action(item)) {
        case WEBKIT_CONTEXT_MENU_ACTION_COPY: letters += 'C'; break;
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE: letters += 'P'; break;
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL: letters += 'A'; break;
        default: letters += '?'; break;
        }
    }
    return letters;
}

}

TEST(ContextMenu, KeepsNoPageNavigation)
{
    struct Case {
        char const* name;
        char const* menu;
        char const* kept;
    };
    // The expected strings also fix the separators: none at either end and no two in a row. In
    // "C--S--A-", taking S out leaves four together, which must become one, and the last one goes.
    Case const cases[] = {
        { "the page's own menu", "BFSR", "" },
        { "navigation before editing", "BFR-CPA", "CPA" },
        { "editing between navigation", "B-C-P-R", "C-P" },
        { "separators left doubled", "C--S--A-", "C-A" },
        { "nothing to take", "CP", "CP" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        WebKitContextMenu* menu = menu_of(c.menu);
        remove_page_navigation(menu);
        EXPECT_EQ(letters_of(menu), c.kept);
        g_object_unref(menu);
    }
}
