// brokerly-cmd NAME [ARGS-JSON] [--linger SECONDS]
//
// Runs one command as the page would call it and prints its JSON result on
// standard output (exit 0) or its error line on standard error (exit 1).
// Events are printed as they arrive, one line each: "event NAME PAYLOAD".
// With --linger the runner keeps pumping events for that many seconds after
// the answer, so a watch can be observed.

#include "core/hex.h"
#include "core/strict_json.h"
#include "support/headless_host.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#ifdef _WIN32
// windows.h first: the others build on its types.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include "platform/windows/wide_text.h"
#endif

namespace {

// Writes a text as a JSON string. The library's serialiser goes character
// by character into one more copy of the text; a 64 MiB SavedVariables text
// is mostly runs that need no escape, copied here a run at a time through a
// small buffer.
void write_json_string(std::string const& text, std::FILE* out)
{
    std::string chunk;
    chunk.reserve(1 << 20);
    auto flush_if_full = [&] {
        if (chunk.size() >= (1 << 20) - 16) {
            std::fwrite(chunk.data(), 1, chunk.size(), out);
            chunk.clear();
        }
    };
    chunk += '"';
    for (size_t i = 0; i < text.size();) {
        size_t run = i;
        while (run < text.size() && run - i < (1 << 19)) {
            auto const c = static_cast<unsigned char>(text[run]);
            if (c < 0x20 || c == '"' || c == '\\')
                break;
            ++run;
        }
        chunk.append(text, i, run - i);
        flush_if_full();
        if (run < text.size() && run - i < (1 << 19)) {
            auto const c = static_cast<unsigned char>(text[run]);
            switch (c) {
            case '"': chunk += "\\\""; break;
            case '\\': chunk += "\\\\"; break;
            case '\n': chunk += "\\n"; break;
            case '\r': chunk += "\\r"; break;
            case '\t': chunk += "\\t"; break;
            case '\b': chunk += "\\b"; break;
            case '\f': chunk += "\\f"; break;
            default:
                chunk += "\\u00";
                chunk += brokerly::hex_digit(c >> 4);
                chunk += brokerly::hex_digit(c);
            }
            ++run;
        }
        i = run;
    }
    chunk += "\"\n";
    std::fwrite(chunk.data(), 1, chunk.size(), out);
}

int usage()
{
    std::fputs("usage: brokerly-cmd NAME [ARGS-JSON] [--linger SECONDS]\n", stderr);
    return 2;
}

}

// The arguments as UTF-8. On Windows main's own arguments are in the ANSI
// code page, which cannot spell every path, so they are taken from the
// wide command line instead.
std::vector<std::string> utf8_arguments(int argc, char** argv)
{
#ifdef _WIN32
    (void)argc;
    (void)argv;
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 0; wide && i < count; ++i)
        arguments.push_back(brokerly::platform::to_utf8(wide[i]));
    ::LocalFree(wide);
    return arguments;
#else
    return std::vector<std::string>(argv, argv + argc);
#endif
}

// On Windows standard output is put in binary mode, so that the bytes
// written are the bytes the Linux runner writes ("\n", not "\r\n").
void write_output_as_bytes()
{
#ifdef _WIN32
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
#endif
}

int main(int argc, char** argv)
{
    write_output_as_bytes();
    auto const arguments = utf8_arguments(argc, argv);
    if (arguments.size() < 2)
        return usage();
    std::string name = arguments[1];
    std::string args_text = "{}";
    double linger_seconds = 0;
    for (size_t i = 2; i < arguments.size(); ++i) {
        if (arguments[i] == "--linger" && i + 1 < arguments.size())
            linger_seconds = std::stod(arguments[++i]);
        else if (arguments[i] == "--linger")
            return usage();
        else
            args_text = arguments[i];
    }

    // The program's own reader, whose errors say where the text went wrong
    // without quoting it: the arguments may hold a secret.
    auto args = brokerly::json_doc::read(args_text, *brokerly::json_doc::any());
    if (!args) {
        std::fprintf(stderr, "the arguments are not JSON: %s\n", args.error().c_str());
        return 2;
    }

    brokerly::test::HeadlessHost host;
    host.on_event = [](brokerly::test::Event const& event) {
        std::cout << "event " << event.name << ' ' << event.payload.dump() << std::endl;
    };
    auto result = host.call(name, *args, std::chrono::minutes(10));
    int status = 0;
    if (result && result->is_string()) {
        write_json_string(result->get_ref<std::string const&>(), stdout);
        std::fflush(stdout);
    } else if (result) {
        std::cout << result->dump() << '\n'
                  << std::flush;
    } else {
        std::cerr << result.error() << '\n'
                  << std::flush;
        status = 1;
    }
    if (linger_seconds > 0) {
        auto const linger = std::chrono::milliseconds(static_cast<long long>(linger_seconds * 1000));
        host.pump_until([] { return false; }, linger);
    }
    return status;
}
