#pragma once

// The service client's own texts, as the user reads them.

#include <string>
#include <string_view>

namespace brokerly::service::texts {

inline constexpr char const* key_not_configured = "upload key is not configured";
inline constexpr char const* non_https_api = "refusing to upload over a non-https API address";
inline constexpr char const* clock_before_1970 = "second time provided was later than self";
inline constexpr char const* download_outside = "update document names a download outside ";
inline constexpr char const* body_unreadable = "the reply body could not be read";
inline std::string body_unreadable_because(std::string_view why)
{
    return std::string(body_unreadable) + ": " + std::string(why);
}
inline std::string reply_too_large(std::string_view path)
{
    return "the service's reply to " + std::string(path) + " is larger than 1 MB; nothing of it was used";
}
inline std::string site_reply_too_large(std::string_view path)
{
    return "the site's reply to " + std::string(path) + " is larger than 16 KB; nothing of it was used";
}

}
