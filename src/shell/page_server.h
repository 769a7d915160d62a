#pragma once

// The page's own address and the files served there: the embedded page (and
// whatever a test build adds beside it), each with its content type and the
// headers every answer carries. Any window serves its view from here;
// nothing in it knows the window toolkit.

#include "core/embedded_file.h"

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brokerly::shell {

// The scheme under which the window serves the page, and the page's origin
// on it.
inline constexpr char const* page_scheme = "brokerly";
inline constexpr char const* own_page_origin = "brokerly://app";

// Where the page comes from: the program's own origin, or a development
// server's (empty: none) without its trailing slashes.
std::string page_origin(std::string_view dev_server = {});

// Whether the address is a document of that origin: the origin itself
// followed by a path, never a longer host that begins alike.
bool is_own_uri(std::string_view uri, std::string_view origin);

// The content type of a served file, by its name.
char const* content_type_of(std::string_view path);

struct PageResponse {
    std::string path;
    std::string_view bytes;
    char const* content_type;
    // Every header of the answer, the content type among them: a window
    // sets exactly these.
    std::vector<std::pair<char const*, std::string>> headers;
};

class PageServer {
public:
    // Told the path of every file the view asks for, found or not.
    using OnServed = std::function<void(std::string_view path)>;

    // `page` first, then `extra`; both must outlive the server.
    explicit PageServer(std::span<EmbeddedFile const> page, std::span<EmbeddedFile const> extra = {}, OnServed on_served = {});

    // The answer to a request for this address (of the program's own
    // origin, any query or fragment ignored, the bare origin meaning
    // index.html), or nothing: the window then answers "not found".
    std::optional<PageResponse> serve(std::string_view uri) const;

private:
    std::optional<std::string_view> find(std::string_view path) const;

    std::span<EmbeddedFile const> m_page;
    std::span<EmbeddedFile const> m_extra;
    OnServed m_on_served;
};

// The path of a file of the program's own origin that the address names, or
// nothing for another origin.
std::optional<std::string> page_path_of(std::string_view uri);

}
