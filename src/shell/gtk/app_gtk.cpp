#include "shell/app.h"

#include <cstdio>

namespace brokerly::shell {

int run_app(int, char**)
{
    std::fputs("error while running Brokerly sync: the window is not built yet\n", stderr);
    return 1;
}

}
