#include "service/https_client.h"

namespace brokerly::service {

struct HttpsClient::Impl { };

std::optional<std::string> HttpResponse::header(std::string_view) const { return std::nullopt; }
Result<HttpsClient> HttpsClient::create(std::chrono::milliseconds) { return HttpsClient(std::make_unique<Impl>()); }
HttpsClient::HttpsClient(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) { }
HttpsClient::HttpsClient(HttpsClient&&) noexcept = default;
HttpsClient& HttpsClient::operator=(HttpsClient&&) noexcept = default;
HttpsClient::~HttpsClient() = default;
Result<HttpResponse> HttpsClient::send(HttpRequest const&) { return fail("not available yet"); }

}
