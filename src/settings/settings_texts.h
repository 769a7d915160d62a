#pragma once

// What the settings store says to the user, in one place.

namespace brokerly::settings::texts {

inline constexpr char const* https_required = "the API address must start with https://";

// One line for every way a stored secret can fail to open: a file copied
// from another account, a key that is gone, a keyring that stays locked.
inline constexpr char const* unreadable_secret =
    "the stored secret cannot be read on this account; enter the secret again in the settings";

inline constexpr char const* protect_failed = "could not protect the secret: ";

}
