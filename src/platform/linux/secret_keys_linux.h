#pragma once

// Where the Linux form of secret protection keeps its per-user key: the
// desktop's Secret Service, or a key file that only the user can read.

#include "core/result.h"

#include <array>
#include <chrono>
#include <filesystem>

namespace brokerly::platform::linux_keys {

using Key = std::array<unsigned char, 32>;

// --- The key file ---------------------------------------------------------

// $XDG_DATA_HOME (else ~/.local/share), then the application identifier,
// then "secret-key"; the folder is created private to the user.
Result<std::filesystem::path> key_file_path();

// The key from an existing key file; fails when there is none.
Result<Key> read_key_file(std::filesystem::path const& path);

// The key from the key file, creating the file with a fresh random key when
// there is none. Two processes racing to create it end up with the same key.
Result<Key> read_or_create_key_file(std::filesystem::path const& path);

// --- The Secret Service ---------------------------------------------------

// Whether a D-Bus session bus is there to ask. Without one, asking would
// make the library try to launch a bus, which can stall.
bool session_bus_present();

enum class CreateKey {
    No,
    Yes
};

// The key kept in the Secret Service's default collection, created when it
// is missing and `create` says so. Gives up after `timeout`: the service may
// be waiting for the user to unlock the keyring.
Result<Key> keyring_key(CreateKey create, std::chrono::milliseconds timeout);

// --- Shared helpers -------------------------------------------------------

// A fresh key from the cryptographically secure random source.
Result<Key> random_key();

}
