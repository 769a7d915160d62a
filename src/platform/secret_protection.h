#pragma once

// Protection of the stored upload secret with a key that belongs to the
// user: on Windows the user-scope data protection API, stored as Base64 of
// its protected bytes as the settings file's format has it; on Linux AES-256-GCM
// under a random per-user key kept in the desktop's Secret Service, or,
// where none answers, in a key file only the user can read.

#include "core/result.h"
#include "platform/secret_memory.h"

#include <string>
#include <string_view>

namespace brokerly::platform {

// How long a call may wait for the user's key. The key may sit behind a
// keyring that is slow to answer or asks the user to unlock it.
enum class KeyWait {
    Briefly,   // the window thread: a moment, then a local fall-back
    Patiently, // worker threads: bounded, but long enough for the keyring
};

// True when a stored value is in protected form, as opposed to a plain
// secret written by an older version.
bool is_protected_secret(std::string_view stored);

// Where the key that opens a stored value is kept, in a few words for
// diagnostics ("the desktop keyring", "the key file", "Windows data
// protection"), or "not protected" for a plain secret of an older version.
// Looks only at the stored text's form; never asks for the key.
std::string secret_key_place(std::string_view stored);

// Starts finding the user's key in the background and returns at once, so
// that a later protect rarely waits.
void prepare_secret_protection();

// The protected form of a secret, as text for the settings file. Every call
// uses a fresh random nonce.
Result<std::string> protect_secret(std::string_view plain, KeyWait wait);

enum class UnprotectFailure {
    KeyUnreachable, // the keyring holding the key did not answer or is not running
    KeyRefused,     // the key is gone, or does not open the value
};

// The plain secret from its protected form, in memory kept out of core
// dumps and wiped when released. The error says why it cannot be read
// (`why` tells which kind of failure); it never contains any part of the
// secret.
Result<SecretBytes> unprotect_secret(std::string_view stored, KeyWait wait, UnprotectFailure* why = nullptr);

}
