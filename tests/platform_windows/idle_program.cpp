// Stands in for the game's client while the process tests run: it only
// waits, until the test ends it.

#include <windows.h>

int main()
{
    ::Sleep(60000);
    return 0;
}
