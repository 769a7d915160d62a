#pragma once

#include "core/result.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace brokerly::service {

struct UploadReply {
    std::uint16_t status { 0 };
    std::string body;
    std::uint64_t sent_ts { 0 };
    std::int64_t clock_offset { 0 };
};

// {status, body, sentTs, clockOffset}, in that order.
nlohmann::ordered_json to_json(UploadReply const& reply);

enum class Compress {
    No,
    Yes
};

// The signed POST to the upload API at the settings' `apiUrl` + path.
Result<UploadReply> signed_post(std::string_view path, std::string_view body, Compress compress);

// Seconds added to the local clock when a request is signed, as learnt from
// the service's answers since the program started.
std::int64_t clock_offset();

}
