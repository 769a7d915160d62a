#pragma once

#include "core/result.h"

#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace brokerly::service {

// A command that posts the page's document, gzip-compressed and signed, to
// one path of the upload API. Each row becomes a command of the table with
// the one argument `body`.
struct SignedUpload {
    std::string_view command;
    std::string_view path;
};

inline constexpr SignedUpload scan_upload { "upload_scan", "/v1/upload" };

inline constexpr std::array signed_uploads {
    scan_upload,
    SignedUpload { "upload_observations", "/v1/upload/observations" },
    SignedUpload { "upload_ledger", "/v1/upload/ledger" },
    SignedUpload { "upload_sightings", "/v1/upload/sightings" },
    SignedUpload { "upload_pvp_points", "/v1/upload/pvp-points" },
};

// The body goes unchanged; the service's answer comes back as an UploadReply.
Result<nlohmann::ordered_json> send_upload(SignedUpload const& upload, std::string const& body);
Result<nlohmann::ordered_json> check_key();
Result<nlohmann::ordered_json> check_for_update();

}
