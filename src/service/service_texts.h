#pragma once

// The service client's own texts, as the user reads them.

namespace brokerly::service::texts {

inline constexpr char const* key_not_configured = "upload key is not configured";
inline constexpr char const* non_https_api = "refusing to upload over a non-https API address";
inline constexpr char const* clock_before_1970 = "second time provided was later than self";
inline constexpr char const* download_outside = "update document names a download outside ";
inline constexpr char const* body_unreadable = "the reply body could not be read";

}
