#pragma once

#include <webkit2/webkit2.h>

namespace brokerly::shell::gtk {

// Takes Back, Forward, Stop and Reload out of the web view's context menu,
// with any separator left doubled or at either end. The page is the whole
// program: going back or reloading would only throw its state away.
void remove_page_navigation(WebKitContextMenu* menu);

}
