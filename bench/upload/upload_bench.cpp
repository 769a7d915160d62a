// One 5 MB scan through upload_scan to the stand-in service, against the
// reference: gzip -6 on the same body plus curl posting the compressed bytes
// with the same headers. Prints both, and the ratio (goal: at most 0.7).
//
//   cmake --build build/bench-release --target upload_bench && build/bench-release/bench/upload/upload_bench
//
// With "--uploads N" it only sends N scans through upload_scan, one after
// another, for a profiler to count (bench/callgrind/run.sh).

#include "core/identity.h"
#include "service/service_commands.h"
#include "service/signing.h"
#include "support/standin.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

using namespace brokerly;
using Clock = std::chrono::steady_clock;

namespace {

// An odd count gives the median a true middle: with 7 sorted times it is the one at index 3.
constexpr int rounds = 7;
constexpr std::size_t body_size = 5 * 1000 * 1000;

// A scan-like document: realm, time stamp and rows of auction numbers.
std::string make_scan()
{
    // The fixed seed gives the same body on each run of one build, so its compressed size and
    // times can be compared between runs.
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    auto next = [&](std::uint64_t range) {
        // The unsigned arithmetic wraps modulo 2^64 by design. The low bits of such a generator
        // repeat quickly, so the top 31 are used; they reach 2147483647, well above the largest
        // range asked for.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (state >> 33) % range;
    };
    std::string body = R"({"region":"eu","realm":"Argent Dawn","faction":"Alliance","ts":1700000000,"auctions":[)";
    bool first = true;
    // A row with its comma takes at most 44 bytes, so the finished body lands between 4,999,800
    // and 5,000,000 bytes.
    while (body.size() < body_size - 200) {
        if (!first)
            body += ',';
        first = false;
        body += '[' + std::to_string(1000 + next(200000)) + ',' + std::to_string(1 + next(200)) + ','
            + std::to_string(next(100000000)) + ',' + std::to_string(next(50000000)) + ",\"Seller" + std::to_string(next(5000)) + "\"]";
    }
    body += "]}";
    return body;
}

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Sorts its own copy, so the caller's list keeps the order of the rounds. The list must not be
// empty.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Stops the whole benchmark on a non-zero status, so a failed gzip or curl leaves no time behind
// that would distort the medians.
int run(std::string const& command)
{
    int rc = std::system(command.c_str());
    if (rc != 0) {
        std::cerr << "failed: " << command << "\n";
        std::exit(1);
    }
    return rc;
}

}

int main(int argc, char** argv)
{
    // Stays 0 without arguments, which selects the timed comparison further down.
    int only_uploads = 0;
    if (argc == 3 && std::string_view(argv[1]) == "--uploads")
        only_uploads = std::atoi(argv[2]);
    else if (argc != 1) {
        std::cerr << "usage: upload_bench [--uploads N]\n";
        return 2;
    }

    test::TempHome home;
    auto service = test::StandIn::start();
    std::string const key_id = "brk_0123456789abcdef";
    std::string const secret = "bench-secret-0123456789abcdefghijklmnop";
    service->set_key(key_id, secret);
    // The service's own answer is not what is measured.
    service->set_route("POST /v1/upload", { { "status", 202 }, { "body", "{}" } });
    nlohmann::ordered_json settings = { { "apiUrl", service->base_url() }, { "keyId", key_id }, { "secret", secret },
        { "savedVariablesPath", "" }, { "game", "forever" }, { "region", "eu" }, { "autoUpload", true } };
    test::write_file(home.config_dir() / "settings.json", settings.dump(2));

    std::string const body = make_scan();
    for (int upload = 0; upload < only_uploads; ++upload) {
        // An upload counts when there is a reply and its status is the 202 that the route above
        // was set to give.
        auto reply = service::send_upload(service::scan_upload, body);
        if (!reply || (*reply)["status"] != 202) {
            std::cerr << "upload_scan failed: " << (reply ? reply->dump() : reply.error()) << "\n";
            return 1;
        }
    }
    if (only_uploads > 0)
        return 0;
    auto const plain = home.path() / "scan.json";
    auto const packed = home.path() / "scan.json.gz";
    test::write_file(plain, body);
    std::string const ca = (test::StandIn::authority_dir() / "ca.pem").string();
    std::string const url = service->base_url() + "/v1/upload";

    std::vector<double> ours, gzip_times, curl_times;
    for (int round = 0; round < rounds; ++round) {
        // The clock covers the whole send_upload call, which is why it is set against gzip and
        // curl together.
        auto t0 = Clock::now();
        auto reply = service::send_upload(service::scan_upload, body);
        auto t1 = Clock::now();
        if (!reply || (*reply)["status"] != 202) {
            std::cerr << "upload_scan failed: " << (reply ? reply->dump() : reply.error()) << "\n";
            return 1;
        }
        ours.push_back(seconds(t1 - t0));

        auto g0 = Clock::now();
        // With -n gzip leaves the file name and time stamp out of its header, so the packed bytes
        // are the same in each round. The time includes starting a shell and a process, as it does
        // for curl.
        run("gzip -6 -n -c '" + plain.string() + "' > '" + packed.string() + "'");
        auto g1 = Clock::now();
        gzip_times.push_back(seconds(g1 - g0));

        auto c0 = Clock::now();
        // With --fail curl exits non-zero on a status of 400 or above, which makes run stop.
        // --data-binary posts the packed bytes unchanged, where plain -d would strip line breaks.
        run("curl -sS -o /dev/null --fail --cacert '" + ca + "' -A Brokerly-sync/" + std::string(brokerly::identity::version)
            + " -H 'content-type: application/json' -H 'x-brk-key: " + key_id + "' -H 'x-brk-ts: 1700000000'"
                                                                                " -H 'x-brk-nonce: AAAAAAAAAAAAAAAAAAAAAA' -H 'x-brk-signature: "
            + std::string(64, '0') + "'"
                                     " -H 'content-encoding: gzip' --data-binary @'"
            + packed.string() + "' '" + url + "'");
        auto c1 = Clock::now();
        curl_times.push_back(seconds(c1 - c0));
    }

    // Each round overwrites the packed file, so this is the size from the last one.
    auto const compressed = test::read_file(packed).size();
    double const a = median(ours);
    double const g = median(gzip_times);
    double const c = median(curl_times);
    std::printf("body: %zu bytes, %zu compressed (gzip -6)\n", body.size(), compressed);
    std::printf("upload_scan:        %8.1f ms (median of %d)\n", a * 1000, rounds);
    std::printf("gzip -6:            %8.1f ms\n", g * 1000);
    std::printf("curl post:          %8.1f ms\n", c * 1000);
    std::printf("gzip + curl:        %8.1f ms\n", (g + c) * 1000);
    // The two reference medians are taken separately and may come from different rounds. For
    // example, 140 ms against 120 + 80 ms prints 0.70.
    std::printf("ratio:              %8.2f (goal at most 0.70)\n", a / (g + c));
    return 0;
}
