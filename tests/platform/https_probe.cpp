// Sends one request through the platform's HTTPS transport and prints the
// outcome as one JSON line, so that one test can hold every operating
// system's transport to the same answers:
//
//   https_probe --roots FILE [--deadline-ms N] [--header-limit N]
//               [--body-limit N] [--header NAME VALUE]... [--body-file FILE]
//               METHOD URL
//
// Prints {"status", "headers": [[name, value]...], "body_base64",
// "body_failed", "body_error", "body_over_limit"}, or {"error"} when no
// status arrived. Exits 0 either way; 2 for bad arguments.

#include "core/base64.h"
#include "core/identity.h"
#include "platform/https_transport.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <fstream>
#include <iostream>
#include <sstream>

namespace {

using namespace brokerly;

std::optional<std::size_t> number(std::string_view text)
{
    std::size_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc {} || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

std::optional<std::string> read_whole(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

int usage(std::string const& why)
{
    std::cerr << "https_probe: " << why << "\n";
    return 2;
}

nlohmann::json outcome(Result<platform::HttpResponse> const& result)
{
    if (!result)
        return { { "error", result.error() } };
    nlohmann::json headers = nlohmann::json::array();
    for (auto const& header : result->headers)
        headers.push_back({ header.name, header.value });
    return {
        { "status", result->status },
        { "headers", headers },
        { "body_base64", base64_encode(result->body) },
        { "body_failed", result->body_failed },
        { "body_error", result->body_error },
        { "body_over_limit", result->body_over_limit },
    };
}

}

int main(int argc, char** argv)
{
    std::vector<std::string_view> args(argv + 1, argv + argc);
    std::string roots_file;
    std::size_t deadline_ms = 20000;
    std::size_t header_limit = 64 * 1024;
    platform::HttpRequest request;
    std::vector<std::string_view> positional;
    for (std::size_t i = 0; i < args.size(); ++i) {
        auto const value = [&](std::size_t count) { return i + count < args.size(); };
        if (args[i] == "--roots" && value(1)) {
            roots_file = args[++i];
        } else if ((args[i] == "--deadline-ms" || args[i] == "--header-limit" || args[i] == "--body-limit") && value(1)) {
            auto parsed = number(args[i + 1]);
            if (!parsed)
                return usage("not a number: " + std::string(args[i + 1]));
            if (args[i] == "--deadline-ms")
                deadline_ms = *parsed;
            else if (args[i] == "--header-limit")
                header_limit = *parsed;
            else
                request.body_limit = *parsed;
            ++i;
        } else if (args[i] == "--header" && value(2)) {
            request.headers.push_back({ std::string(args[i + 1]), std::string(args[i + 2]) });
            i += 2;
        } else if (args[i] == "--body-file" && value(1)) {
            auto body = read_whole(std::string(args[++i]));
            if (!body)
                return usage("cannot read " + std::string(args[i]));
            request.body = std::move(*body);
        } else if (args[i].starts_with("--")) {
            return usage("unknown or incomplete option " + std::string(args[i]));
        } else {
            positional.push_back(args[i]);
        }
    }
    if (positional.size() != 2 || roots_file.empty())
        return usage("usage: https_probe --roots FILE [options] METHOD URL");
    request.method = positional[0];
    request.url = positional[1];

    auto const pem = read_whole(roots_file);
    if (!pem)
        return usage("cannot read " + roots_file);

    platform::TransportProfile const profile {
        .deadline = std::chrono::milliseconds(deadline_ms),
        .trusted_roots = *pem,
        .user_agent = identity::user_agent,
        .header_limit = header_limit,
    };
    auto transport = platform::HttpsTransport::create(profile);
    nlohmann::json line = transport ? outcome(transport->send(request)) : nlohmann::json { { "error", transport.error() } };
    std::cout << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
    return 0;
}
