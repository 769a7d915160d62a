/*
 * Starts the program in the GTK window, passing no third argument value.
 */
#include "shell/app.h"

#include "shell/gtk/window.h"

namespace brokerly::shell {

int run_app(int argc, char** argv)
{
    return gtk::run_window(argc, argv, nullptr);
}

}
