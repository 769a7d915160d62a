#pragma once

// What the platform layer says to the user, in one place: every system's
// source gives the same text for the same failure.

#include <string>

namespace brokerly::platform {

inline constexpr char const* random_source_failed_text = "the system's random source failed";

inline constexpr char const* no_config_folder_text = "could not find the user's configuration folder";
inline constexpr char const* no_data_folder_text = "could not find the user's data folder";

// --- HTTPS ----------------------------------------------------------------

inline constexpr char const* headers_too_large_text = "the reply's headers are larger than the client accepts";
// A body whose end only the closing connection marks cannot be told from
// one cut short.
inline constexpr char const* unframed_body_text = "the reply had no length and ended with the connection, so it may be cut short";

inline std::string invalid_request_text(std::string const& why)
{
    return "invalid request: " + why;
}

}
