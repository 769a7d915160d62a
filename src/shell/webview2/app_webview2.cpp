#include "shell/app.h"

#include "shell/webview2/window.h"

namespace brokerly::shell {

int run_app(int argc, char** argv)
{
    return webview2::run_window(argc, argv, nullptr);
}

}
