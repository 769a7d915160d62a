#include "pairing/pairing_internal.h"
#include "pairing/pairing_state.h"
#include "service/service_fixture.h"
#include "settings/settings_store.h"
#include "support/headless_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace brokerly::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The key file serves here; a desktop keyring of the developer's stays out,
// for this process and the runner it starts.
bool const keyring_hidden = [] {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("XDG_RUNTIME_DIR");
    return true;
}();

// What a core dump of a process would hold, searched in place: every page
// present in memory or swapped out, of every readable mapping that is not
// excluded from dumps ("dd" in its flags, which the kernel and gcore
// honour). Nothing is written to disk: under the address sanitizer a core
// file would run to terabytes of reserved address space.
struct MemoryScan {
    bool read_anything { false };
    std::vector<bool> found;        // one for each needle, in order
    std::vector<std::string> where; // for each needle found: its address and mapping
};

struct Mapping {
    std::uintptr_t start { 0 }, end { 0 };
    std::string name;
    bool readable { false };
    bool excluded { false };
    std::uint64_t rss_kb { 0 }, swap_kb { 0 };
};

std::vector<Mapping> dumped_mappings(pid_t pid)
{
    std::vector<Mapping> all;
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    std::string line;
    while (std::getline(smaps, line)) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (auto dash = first.find('-'); dash != std::string::npos && first.back() != ':') {
            Mapping m;
            m.start = std::stoull(first.substr(0, dash), nullptr, 16);
            m.end = std::stoull(first.substr(dash + 1), nullptr, 16);
            std::string perms;
            words >> perms;
            m.readable = !perms.empty() && perms[0] == 'r';
            std::string offset, device, inode;
            words >> offset >> device >> inode;
            std::getline(words >> std::ws, m.name);
            if (m.name.empty())
                m.name = "anonymous";
            all.push_back(m);
        } else if (!all.empty() && first == "Rss:") {
            words >> all.back().rss_kb;
        } else if (!all.empty() && first == "Swap:") {
            words >> all.back().swap_kb;
        } else if (!all.empty() && first == "VmFlags:") {
            for (std::string flag; words >> flag;)
                all.back().excluded = all.back().excluded || flag == "dd" || flag == "io";
        }
    }
    std::vector<Mapping> kept;
    for (auto const& m : all) {
        if (m.readable && !m.excluded && m.rss_kb + m.swap_kb > 0)
            kept.push_back(m);
    }
    return kept;
}

// The needles are looked at where they are, never copied: a scan of this
// process must not put them where it searches.
MemoryScan scan_memory(pid_t pid, std::vector<std::string_view> const& needles)
{
    MemoryScan scan;
    scan.found.assign(needles.size(), false);
    scan.where.assign(needles.size(), {});
    std::size_t const page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    int const mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    int const pagemap = ::open(("/proc/" + std::to_string(pid) + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
    if (mem < 0 || pagemap < 0)
        return scan;
    std::size_t longest = 0;
    for (auto const& n : needles)
        longest = std::max(longest, n.size());
    std::vector<std::uint64_t> entries(4096);
    std::string bytes(page, '\0');
    for (auto const& m : dumped_mappings(pid)) {
        // Consecutive pages are searched as one run, so that a needle across
        // a page boundary is found too.
        std::string run;
        std::uintptr_t run_start = 0;
        auto search_run = [&] {
            for (std::size_t i = 0; i < needles.size(); ++i) {
                if (scan.found[i])
                    continue;
                if (auto at = run.find(needles[i]); at != std::string::npos) {
                    scan.found[i] = true;
                    std::ostringstream place;
                    place << "at 0x" << std::hex << run_start + at << " in " << m.name << ", after \"";
                    for (char c : std::string_view(run).substr(at - std::min<std::size_t>(at, 48), std::min<std::size_t>(at, 48)))
                        place << (c >= ' ' && c <= '~' ? c : '.');
                    place << '"';
                    scan.where[i] = place.str();
                }
            }
            run.clear();
        };
        for (std::uintptr_t at = m.start; at < m.end;) {
            std::size_t const pages = std::min<std::size_t>(entries.size(), (m.end - at) / page);
            ssize_t const got = ::pread(pagemap, entries.data(), pages * 8, static_cast<off_t>(at / page * 8));
            if (got <= 0)
                break;
            for (std::size_t i = 0; i < static_cast<std::size_t>(got) / 8; ++i, at += page) {
                bool const there = ((entries[i] >> 63) & 1) || ((entries[i] >> 62) & 1);
                if (!there || ::pread(mem, bytes.data(), page, static_cast<off_t>(at)) != static_cast<ssize_t>(page)) {
                    search_run();
                    continue;
                }
                scan.read_anything = true;
                if (run.empty())
                    run_start = at;
                run += bytes;
                if (run.size() > (1u << 20)) {
                    std::string const tail = run.substr(run.size() - longest);
                    search_run();
                    run = tail;
                    run_start = at + page - longest;
                }
            }
        }
        search_run();
    }
    ::close(mem);
    ::close(pagemap);
    return scan;
}

pid_t spawn(std::vector<std::string> const& args, fs::path const& output)
{
    std::vector<char*> argv;
    for (auto const& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    int const error = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

// A secret unlike any text a library carries, drawn into memory kept out of
// dumps, so that the test itself leaves no copy where it searches.
platform::SecretBytes drawn_secret()
{
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    platform::SecretBytes secret(43);
    std::random_device source;
    for (std::size_t i = 0; i < secret.size(); ++i)
        secret.data()[i] = alphabet[source() % alphabet.size()];
    return secret;
}

}

// A secret typed into the settings form and one issued by pairing pass
// through the bridge's JSON reader, the HTTPS client and the JSON reader
// of the site's reply; once saved, none of their buffers holds a copy that
// a dump of the program would carry.
TEST(SecretInMemory, NoCopyOfATypedOrPairedSecretOutlivesItsSaving)
{
    test::ServiceHome env;
    auto const typed = drawn_secret();
    auto const paired = drawn_secret();
    std::string const typed_key_id = "key-typed-in-the-form";
    {
        test::HeadlessHost host;
        // The arguments arrive as the page sends them, as text; the secret
        // is placed in it here, not by the JSON writer, whose stack buffer
        // would keep a copy of it in this process.
        std::string args = nlohmann::json { { "settings", { { "apiUrl", env.service->base_url() }, { "keyId", typed_key_id } } } }.dump();
        args.resize(args.size() - 2);
        args += R"(,"secret":")";
        args += typed.view();
        args += R"("}})";
        auto saved = host.call_text("save_settings", args);
        ASSERT_TRUE(saved.has_value()) << saved.error();
        EXPECT_EQ((*saved)["hasSecret"], true);
    }
    pairing::PairingState state;
    pairing::Site const site { env.service->base_url(), 20s, nullptr };
    env.service->approve_pairing("brk_0a1b2c3d4e5f6g7h", paired.view());
    ASSERT_TRUE(pairing::pair_start_at(state, site).has_value());
    auto polled = pairing::pair_poll_at(state, site);
    ASSERT_TRUE(polled.has_value()) << polled.error();
    ASSERT_EQ((*polled)["status"], "approved");
    auto stored = settings::load_settings();
    ASSERT_TRUE(stored.has_value()) << stored.error();
    auto revealed = stored->secret.reveal();
    ASSERT_TRUE(revealed.has_value()) << revealed.error();
    ASSERT_EQ(revealed->view(), paired.view());

    // A freed copy may have lost its first bytes to the allocator's own
    // records, and one on the stack to later calls; its tail still gives it
    // away.
    auto const typed_tail = typed.view().substr(typed.size() - 24);
    auto const paired_tail = paired.view().substr(paired.size() - 24);
    auto const scan = scan_memory(::getpid(), { typed_key_id, typed.view(), typed_tail, paired.view(), paired_tail });
    enum {
        KeyId,
        Typed,
        TypedTail,
        Paired,
        PairedTail
    };
    if (!scan.read_anything)
        GTEST_SKIP() << "this process's memory could not be read here (access to /proc/self/mem refused)";
    EXPECT_TRUE(scan.found[KeyId]) << "the scan saw none of the key id saved beside the secret";
    EXPECT_FALSE(scan.found[Typed]) << "a dump would hold the typed secret " << scan.where[Typed];
    EXPECT_FALSE(scan.found[TypedTail]) << "a dump would hold most of the typed secret " << scan.where[TypedTail];
    EXPECT_FALSE(scan.found[Paired]) << "a dump would hold the paired secret " << scan.where[Paired];
    EXPECT_FALSE(scan.found[PairedTail]) << "a dump would hold most of the paired secret " << scan.where[PairedTail];
}

// While the key test waits for the service, the secret has been revealed
// and used to sign: what a core dump would hold then has no copy of it.
TEST(SecretInMemory, ADumpDuringTheKeyTestHoldsNoCopyOfTheSecret)
{
    test::ServiceHome env;
    // A secret unlike any text a library carries, so that a part of it
    // found in memory can only be a copy.
    std::string const secret = "Qv7-Zr2_Xk9wPm4-Tj8sYd3_Nh6bLc5-Fg0eRu1";
    env.service->set_key(test::test_key_id, secret);
    env.use_settings({ { "secret", secret } });
    // Stored protected, as every save and pairing stores it.
    auto settings = settings::load_settings();
    ASSERT_TRUE(settings) << settings.error();
    ASSERT_TRUE(settings::write_settings(*settings));
    ASSERT_EQ(test::read_file(env.home.config_dir() / "settings.json").find(secret), std::string::npos);
    env.service->set_route("POST /v1/upload/check", { { "status", 200 }, { "body", R"({"skewSeconds":0,"label":"x"})" }, { "delay", 30 } });

    test::TempDir dir;
    pid_t const runner = spawn({ BROKERLY_CMD, "check_key" }, dir / "runner.out");
    ASSERT_GT(runner, 0);
    // The request has reached the service once it is recorded there; the
    // signature was made before it left.
    auto const give_up = std::chrono::steady_clock::now() + 60s;
    while (env.service->requests_to("/v1/upload/check").empty() && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(50ms);
    bool const sent = !env.service->requests_to("/v1/upload/check").empty();

    // The runner is stopped while its memory is read, as for a dump.
    ::kill(runner, SIGSTOP);
    // A freed copy may have lost its first bytes to the allocator's own
    // records; its tail still gives it away.
    std::string const secret_tail = secret.substr(secret.size() - 24);
    auto const scan = scan_memory(runner, { test::test_key_id, secret, secret_tail });
    enum {
        KeyId,
        Secret,
        SecretTail
    };
    ::kill(runner, SIGKILL);
    int status = 0;
    ::waitpid(runner, &status, 0);
    ASSERT_TRUE(sent) << test::read_file(dir / "runner.out");
    if (!scan.read_anything)
        GTEST_SKIP() << "the runner's memory could not be read here (access to /proc/<pid>/mem refused)";

    // The picture is a real one: the key id the runner sent is in it.
    EXPECT_TRUE(scan.found[KeyId]);
    EXPECT_FALSE(scan.found[Secret]) << "a core dump would hold the secret " << scan.where[Secret];
    EXPECT_FALSE(scan.found[SecretTail]) << "a core dump would hold most of the secret " << scan.where[SecretTail];
}

}
