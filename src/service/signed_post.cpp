#include "service/signed_post.h"

namespace brokerly::service {

nlohmann::ordered_json to_json(UploadReply const& reply)
{
    nlohmann::ordered_json j;
    j["status"] = reply.status;
    j["body"] = reply.body;
    j["sentTs"] = reply.sent_ts;
    j["clockOffset"] = reply.clock_offset;
    return j;
}

Result<UploadReply> signed_post(std::string_view, std::string_view, Compress) { return fail("not available yet"); }

}
