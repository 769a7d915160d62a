#include "shell/app.h"

int main(int argc, char** argv)
{
    return brokerly::shell::run_app(argc, argv);
}
