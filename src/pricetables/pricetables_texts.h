#pragma once

// Every text the price-table refresh shows or writes, in one place.

#include "core/utf8.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace brokerly::pricetables::texts {

inline constexpr char const* path_not_set = "set the SavedVariables path first";
inline constexpr char const* not_https = "refusing to download over a non-https API address";

inline std::string http_status(std::uint16_t status, std::string_view url)
{
    return "HTTP status " + std::to_string(status) + " for " + std::string(url);
}
inline std::string body_unreadable(std::string_view url, std::string_view why)
{
    return "could not read the reply body from " + std::string(url) + ": " + std::string(why);
}
inline std::string redirected(std::uint16_t status, std::string_view url)
{
    return "HTTP status " + std::to_string(status) + " for " + std::string(url) + ": the service sent a redirect, which is not followed";
}
inline std::string market_list_too_large(std::string_view url)
{
    return "the market list from " + std::string(url) + " is larger than 4 MB";
}

// A market id as it appears in a message: cut, as the service may send an
// id of any length.
inline std::string shown_id(std::string_view id)
{
    constexpr std::size_t longest = 64;
    return shortened_text(id, longest);
}

inline std::string price_header(std::string_view id) { return "unexpected price table header for " + shown_id(id); }
inline std::string price_market(std::string_view id) { return "price table for " + shown_id(id) + " names an unexpected market"; }
inline std::string price_timestamp(std::string_view id) { return "price table for " + shown_id(id) + " has a bad timestamp"; }
inline std::string price_too_large(std::string_view id) { return "price table for " + shown_id(id) + " is larger than 8 MB"; }
inline std::string price_characters(std::string_view id) { return "price table for " + shown_id(id) + " contains unexpected characters"; }

inline constexpr char const* pvp_header = "unexpected PvP table header";
inline constexpr char const* pvp_timestamp = "PvP table has a bad timestamp";
inline constexpr char const* pvp_too_large = "PvP table is too large";
inline constexpr char const* pvp_not_inflated = "the table did not inflate";
inline constexpr char const* pvp_not_text = "the table is not text";
inline constexpr char const* pvp_kept_unreadable = "the kept table no longer reads";
inline std::string pvp_download_failed(std::string_view error) { return "download failed: " + std::string(error); }
inline std::string pvp_http(std::uint16_t status) { return "HTTP " + std::to_string(status); }

// The data file's fixed lines.
inline constexpr std::string_view data_comment_line = "-- Written by Brokerly sync. Do not edit: it is replaced on every refresh.\n";
inline constexpr std::string_view data_global_line = "BrokerlyData = BrokerlyData or {}\n";

}
