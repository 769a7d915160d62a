// These tests exercise the key file. The Secret Service is asked once per
// process, so a desktop keyring the developer happens to run must stay out
// of it from the very start.

#include <cstdlib>

namespace {

bool const keyring_hidden = [] {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("XDG_RUNTIME_DIR");
    return true;
}();

}
