#pragma once

// What the signed POST needs beyond its public face: the deadline and the
// clock as parameters, so that tests can shorten the one and move the other,
// and the process-wide clock offset.

#include "service/https_client.h"
#include "service/signed_post.h"

#include <chrono>
#include <cstdint>
#include <functional>

namespace brokerly::service {

struct SignedPostOptions {
    std::chrono::milliseconds deadline { signed_post_deadline };
    // The system clock when empty.
    std::function<std::chrono::system_clock::time_point()> clock;
};

Result<UploadReply> signed_post(std::string_view path, std::string_view body, Compress compress, SignedPostOptions const& options);

void set_clock_offset(std::int64_t seconds);

}
