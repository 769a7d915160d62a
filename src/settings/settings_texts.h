#pragma once

// What the settings store says to the user, in one place.

#include <string>

namespace brokerly::settings::texts {

inline constexpr char const* https_required = "the API address must start with https://";

// One line for every way a stored secret can fail to open: a file copied
// from another account, a key that is gone, a keyring that stays locked.
inline constexpr char const* unreadable_secret = "the stored secret cannot be read on this account; enter the secret again in the settings";

inline constexpr char const* protect_failed = "could not protect the secret: ";

// The key is there but out of reach for now: nothing needs entering again.
inline std::string keyring_unreachable(std::string const& why)
{
    return "the stored secret's key is kept in the desktop keyring, which could not be reached (" + why
        + "); start or unlock the keyring and try again";
}

}
