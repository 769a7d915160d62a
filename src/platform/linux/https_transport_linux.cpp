#include "platform/https_transport.h"

#include "core/ascii.h"
#include "core/handle.h"
#include "platform/linux/wiped_heap.h"
#include "platform/proxy.h"

#include <curl/curl.h>
#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <charconv>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace brokerly::platform {

namespace {

using EasyHandle = Handle<CURL, curl_easy_cleanup>;
using HeaderList = Handle<curl_slist, curl_slist_free_all>;
using CertificateStore = Handle<X509_STORE, X509_STORE_free>;
using Certificate = Handle<X509, X509_free>;
using MemoryBio = Handle<BIO, BIO_free>;

bool global_init()
{
    // Replies may carry a secret (pairing's new key): libcurl's buffers are
    // wiped when it frees them, as the program's own are.
    static CURLcode const code = curl_global_init_mem(CURL_GLOBAL_DEFAULT, wiped_heap_malloc, wiped_heap_free, wiped_heap_realloc,
        wiped_heap_strdup, wiped_heap_calloc);
    return code == CURLE_OK;
}

std::string one_line(std::string text)
{
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// libcurl's message for the code, with the detail it left in the error
// buffer when there is one.
std::string curl_error_text(CURLcode code, char const* detail)
{
    std::string text = curl_easy_strerror(code);
    std::string extra = one_line(detail ? detail : "");
    if (!extra.empty() && extra != text)
        text += ": " + extra;
    return text;
}

struct Transfer {
    HttpResponse response;
    std::optional<std::size_t> limit;
    std::size_t header_limit { 0 };
    std::size_t header_bytes { 0 };
    bool headers_over_limit { false };
    // Set once the header block of a final (non-1xx) response has ended.
    bool final_headers { false };
    bool in_final_block { false };
};

size_t on_header(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    transfer.header_bytes += size * count;
    if (transfer.header_bytes > transfer.header_limit) {
        transfer.headers_over_limit = true;
        return 0;
    }
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        // A new response begins (after 100 Continue, for example): only the
        // last one's headers count.
        transfer.response.headers.clear();
        auto space = line.find(' ');
        int code = 0;
        if (space != std::string_view::npos && line.size() >= space + 4) {
            for (char c : line.substr(space + 1, 3))
                code = code * 10 + (c - '0');
        }
        transfer.in_final_block = code >= 200;
        return size * count;
    }
    if (line.empty()) {
        if (transfer.in_final_block)
            transfer.final_headers = true;
        return size * count;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos)
        return size * count;
    std::string name = ascii_lower(line.substr(0, colon));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    transfer.response.headers.push_back({ std::move(name), std::string(value) });
    return size * count;
}

// Makes room for the whole body at once when the server announces its
// length: growing a multi-megabyte table by doubling touches every page
// several times. The announcement is only trusted up to the body limit, or
// a modest size when there is none.
void reserve_announced_length(Transfer& transfer)
{
    constexpr std::size_t unlimited_cap = 64 * 1024 * 1024;
    auto announced = transfer.response.header("content-length");
    if (!announced)
        return;
    std::size_t length = 0;
    auto [end, error] = std::from_chars(announced->data(), announced->data() + announced->size(), length);
    if (error != std::errc {} || end != announced->data() + announced->size())
        return;
    std::size_t const cap = transfer.limit ? *transfer.limit : unlimited_cap;
    transfer.response.body.reserve(std::min(length, cap));
}

size_t on_body(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    size_t bytes = size * count;
    auto& body = transfer.response.body;
    if (body.empty())
        reserve_announced_length(transfer);
    if (transfer.limit && body.size() + bytes > *transfer.limit) {
        body.append(data, *transfer.limit - body.size());
        transfer.response.body_over_limit = true;
        // A short count makes libcurl stop the transfer here.
        return 0;
    }
    body.append(data, bytes);
    return bytes;
}

// An HTTP/1 reply with a body but neither a length nor chunks: its end is
// only the connection closing, which a lost connection looks the same as.
// HTTP/2 frames every body, so the question does not arise there.
bool ends_only_with_connection(CURL* curl, HttpRequest const& request, HttpResponse const& response)
{
    long version = 0;
    curl_easy_getinfo(curl, CURLINFO_HTTP_VERSION, &version);
    if (version != CURL_HTTP_VERSION_1_0 && version != CURL_HTTP_VERSION_1_1)
        return false;
    if (request.method == "HEAD" || response.status < 200 || response.status == 204 || response.status == 304)
        return false;
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0)
        return false;
    auto encoding = response.header("transfer-encoding");
    if (!encoding)
        return true;
    return ascii_lower(*encoding).find("chunked") == std::string::npos;
}

// Where a certificate's subject name is encoded inside it: the fields
// before it are stepped over, not parsed.
std::optional<std::span<unsigned char const>> subject_encoding(std::span<unsigned char const> der)
{
    unsigned char const* at = der.data();
    unsigned char const* end = der.data() + der.size();
    struct Element {
        unsigned char const* start;
        unsigned char const* content;
        long length;
        int tag;
        int tag_class;
    };
    auto next = [&]() -> std::optional<Element> {
        Element element { at, at, 0, 0, 0 };
        int const flags = ASN1_get_object(&element.content, &element.length, &element.tag, &element.tag_class, end - at);
        // 0x80 is an error, 0x01 a length left open: neither is DER.
        if ((flags & 0x81) != 0)
            return std::nullopt;
        at = element.content + element.length;
        return element;
    };
    auto enter = [&](Element const& element) {
        at = element.content;
        end = element.content + element.length;
    };
    auto certificate = next();
    if (!certificate)
        return std::nullopt;
    enter(*certificate);
    auto signed_part = next();
    if (!signed_part)
        return std::nullopt;
    enter(*signed_part);
    auto field = next();
    // The version is the only field before the subject that may be missing.
    if (field && field->tag_class == V_ASN1_CONTEXT_SPECIFIC && field->tag == 0)
        field = next();
    // The serial number, the signature algorithm, the issuer and the
    // validity come first.
    for (int skipped = 0; field && skipped < 4; ++skipped)
        field = next();
    if (!field || field->tag != V_ASN1_SEQUENCE)
        return std::nullopt;
    return std::span<unsigned char const>(field->start, field->content + field->length);
}

using Name = Handle<X509_NAME, X509_NAME_free>;

// The bundle's certificates, parsed whole only when a chain names one as
// its issuer. Parsing all of them took tens of milliseconds at every start,
// for chains that end at one or two of them; their subject names, which
// chains are matched by, cost a few percent of that. The store holds only
// what was asked for.
class LazyRoots {
public:
    struct Root {
        std::string der;
        Name subject;
        bool in_store { false };
    };

    explicit LazyRoots(std::vector<Root> roots)
        : m_roots(std::move(roots))
    {
    }

    // Adds every root with this subject to the store, which the verifier
    // then finds them in, as it would roots that were there from the start.
    bool add_to_store(X509_STORE* store, X509_NAME const* subject)
    {
        std::lock_guard lock(m_mutex);
        bool found = false;
        for (auto& root : m_roots) {
            if (X509_NAME_cmp(root.subject.get(), subject) != 0)
                continue;
            found = true;
            if (root.in_store)
                continue;
            root.in_store = true;
            auto const* bytes = reinterpret_cast<unsigned char const*>(root.der.data());
            if (Certificate certificate { d2i_X509(nullptr, &bytes, static_cast<long>(root.der.size())) })
                (void)X509_STORE_add_cert(store, certificate.get());
        }
        ERR_clear_error();
        return found;
    }

private:
    std::mutex m_mutex;
    std::vector<Root> m_roots;
};

int find_root(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, X509_NAME const* subject, X509_OBJECT* found)
{
    auto* roots = static_cast<LazyRoots*>(X509_LOOKUP_get_method_data(lookup));
    X509_STORE* store = X509_LOOKUP_get_store(lookup);
    if (type != X509_LU_X509 || !roots || !store || !roots->add_to_store(store, subject))
        return 0;
    if (X509_STORE_lock(store) != 1)
        return 0;
    X509_OBJECT* const stored = X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), X509_LU_X509, subject);
    X509* const certificate = stored ? X509_OBJECT_get0_X509(stored) : nullptr;
    // The store keeps its certificates until it goes, so one may be handed
    // out once the lock is let go. The caller takes a reference of its own
    // to what it is given: the one set1 takes is given back, as OpenSSL's
    // own lookups do.
    int const set = certificate ? X509_OBJECT_set1_X509(found, certificate) : 0;
    X509_STORE_unlock(store);
    if (set != 1)
        return 0;
    X509_free(certificate);
    return 1;
}

void free_roots(X509_LOOKUP* lookup)
{
    delete static_cast<LazyRoots*>(X509_LOOKUP_get_method_data(lookup));
}

X509_LOOKUP_METHOD* lazy_roots_method()
{
    static X509_LOOKUP_METHOD* const method = [] {
        X509_LOOKUP_METHOD* made = X509_LOOKUP_meth_new("built-in roots");
        if (made && (X509_LOOKUP_meth_set_get_by_subject(made, &find_root) != 1 || X509_LOOKUP_meth_set_free(made, &free_roots) != 1)) {
            X509_LOOKUP_meth_free(made);
            made = nullptr;
        }
        return made;
    }();
    return method;
}

Result<CertificateStore> parse_roots(std::string_view pem)
{
    CertificateStore store(X509_STORE_new());
    MemoryBio source(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    X509_LOOKUP_METHOD* const method = lazy_roots_method();
    if (!store || !source || !method)
        return fail("could not create the trusted root store");
    std::vector<LazyRoots::Root> roots;
    unsigned char* der = nullptr;
    long length = 0;
    // Blocks of other kinds are passed over, as a reader of certificates
    // does; the first that does not decode ends the bundle.
    while (PEM_bytes_read_bio(&der, &length, nullptr, PEM_STRING_X509, source.get(), nullptr, nullptr) == 1) {
        std::span<unsigned char const> const bytes(der, static_cast<std::size_t>(length));
        std::optional<LazyRoots::Root> root;
        if (auto subject = subject_encoding(bytes)) {
            auto const* name_bytes = subject->data();
            if (Name name { d2i_X509_NAME(nullptr, &name_bytes, static_cast<long>(subject->size())) })
                root = LazyRoots::Root { std::string(reinterpret_cast<char const*>(der), bytes.size()), std::move(name) };
        }
        OPENSSL_free(der);
        if (!root)
            break;
        roots.push_back(std::move(*root));
    }
    // The end of the bundle leaves "no start line" in this thread's error
    // queue, where a later failure's report would find it.
    ERR_clear_error();
    if (roots.empty())
        return fail("no trusted root certificate could be read");
    auto owned = std::make_unique<LazyRoots>(std::move(roots));
    X509_LOOKUP* const lookup = X509_STORE_add_lookup(store.get(), method);
    if (!lookup || X509_LOOKUP_set_method_data(lookup, owned.get()) != 1)
        return fail("could not create the trusted root store");
    (void)owned.release();
    // As libcurl sets up its own stores: a certificate of the bundle is an
    // anchor even where it is not self-signed.
    X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN);
    return store;
}

// The roots are read once per process, not once per connection: parsing
// the built-in bundle was a third of an upload's work. Every client
// holds a reference to the one store, which OpenSSL locks for its
// connections on any thread.
Result<CertificateStore> shared_roots(std::string_view pem)
{
    static std::mutex mutex;
    static std::string parsed_pem;
    static CertificateStore parsed;
    std::lock_guard lock(mutex);
    if (!parsed || parsed_pem != pem) {
        auto store = parse_roots(pem);
        if (!store)
            return fail(store.error());
        parsed = std::move(*store);
        parsed_pem = pem;
    }
    if (X509_STORE_up_ref(parsed.get()) != 1)
        return fail("could not share the trusted root store");
    return CertificateStore(parsed.get());
}

// Called for every connection's TLS context after libcurl has set it up:
// the shared roots take the place of whatever store it holds.
CURLcode use_shared_roots(CURL*, void* context, void* store)
{
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(context), static_cast<X509_STORE*>(store));
    return CURLE_OK;
}

// The proxy for this request, or none; credentials go to libcurl apart
// from the address, which it may show in its messages.
void set_proxy(CURL* curl, std::optional<ProxyServer> const& proxy, CURLcode& code)
{
    auto set = [&](CURLoption option, auto value) {
        if (code == CURLE_OK)
            code = curl_easy_setopt(curl, option, value);
    };
    auto const text_or_none = [](bool present, std::string const& text) { return present ? text.c_str() : nullptr; };
    std::string const address = proxy ? proxy->address() : std::string();
    set(CURLOPT_PROXY, address.c_str());
    bool const credentials = proxy && proxy->has_credentials();
    set(CURLOPT_PROXYUSERNAME, text_or_none(credentials, proxy ? proxy->user : address));
    set(CURLOPT_PROXYPASSWORD, text_or_none(credentials, proxy ? proxy->password : address));
    set(CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_BASIC));
}

// A failure of a request sent through a proxy, worded for what went wrong
// on the way: the proxy out of reach, its refusal of the tunnel, or a
// certificate at the tunnel's end that the program's roots do not vouch
// for, which a proxy that inspects encrypted traffic shows.
std::string proxy_failure_text(ProxyServer const& proxy, CURLcode code, long tunnel_status, char const* detail)
{
    if (tunnel_status != 0 && tunnel_status != 200)
        return proxy_refused_text(proxy, static_cast<unsigned>(tunnel_status));
    if (code == CURLE_PEER_FAILED_VERIFICATION)
        return proxy_intercepted_text(proxy);
    if (tunnel_status == 0 && (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_PROXY))
        return proxy_unreachable_text(proxy, curl_error_text(code, detail));
    return curl_error_text(code, detail);
}

// libcurl's messages never quote the proxy's password; should one ever
// do, it is cut out rather than shown.
std::string without_credentials(std::string text, ProxyServer const& proxy)
{
    for (std::string const* secret : { &proxy.password, &proxy.user }) {
        if (secret->size() < 3)
            continue;
        for (auto at = text.find(*secret); at != std::string::npos; at = text.find(*secret, at))
            text.replace(at, secret->size(), "***");
    }
    return text;
}

}

struct HttpsTransport::Impl {
    EasyHandle handle;
    CertificateStore roots;
    std::size_t header_limit { 0 };
    char error[CURL_ERROR_SIZE] {};
};

Result<HttpsTransport> HttpsTransport::create(TransportProfile const& profile)
{
    if (!global_init())
        return fail("could not initialise the HTTPS client");
    EasyHandle handle(curl_easy_init());
    if (!handle)
        return fail("could not create the HTTPS client");
    ImplPointer impl(new Impl());
    CURL* curl = handle.get();
    impl->handle = std::move(handle);
    impl->header_limit = profile.header_limit;
    std::string const user_agent(profile.user_agent);
    auto roots = shared_roots(profile.trusted_roots);
    if (!roots)
        return fail(roots.error());
    impl->roots = std::move(*roots);

    CURLcode code = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
        if (code == CURLE_OK)
            code = curl_easy_setopt(curl, option, value);
    };
    set(CURLOPT_ERRORBUFFER, impl->error);
    set(CURLOPT_USERAGENT, user_agent.c_str());
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(profile.deadline.count()));
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // Without these libcurl would also load the system's certificate
    // folder and bundle; the shared roots replace its store in any case.
    set(CURLOPT_CAINFO, static_cast<char const*>(nullptr));
    set(CURLOPT_CAPATH, static_cast<char const*>(nullptr));
    set(CURLOPT_SSL_CTX_FUNCTION, &use_shared_roots);
    set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(impl->roots.get()));
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    // Only plain HTTP proxies, tunnelled through, and only the one the
    // system's settings name for each request: an empty proxy keeps libcurl
    // from reading the environment on its own.
    set(CURLOPT_PROXY, "");
    set(CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
    set(CURLOPT_HTTPPROXYTUNNEL, 1L);
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (code != CURLE_OK)
        return fail(curl_error_text(code, impl->error));
    return HttpsTransport(std::move(impl));
}

void HttpsTransport::free_impl(Impl* impl)
{
    delete impl;
}

Result<HttpResponse> HttpsTransport::send(HttpRequest const& request)
{
    HeaderList headers;
    auto append = [&](std::string const& line) {
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (!grown)
            return false;
        (void)headers.release();
        headers.reset(grown);
        return true;
    };
    bool has_content_type = false;
    for (auto const& header : request.headers) {
        has_content_type = has_content_type || equals_ignoring_ascii_case(header.name, "content-type");
        // "Name;" is libcurl's way to send a header with an empty value.
        std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
        if (!append(line))
            return fail("out of memory building the request headers");
    }
    // libcurl labels every POST as a form unless told otherwise; the
    // service's requests carry their own type or none at all.
    if (request.method == "POST" && !has_content_type && !append("Content-Type:"))
        return fail("out of memory building the request headers");
    // Nor does the service expect an "Accept" header, which libcurl would
    // add on its own; the user agent is the only header the client adds.
    if (!append("Accept:"))
        return fail("out of memory building the request headers");

    CURL* curl = m_impl->handle.get();
    m_impl->error[0] = '\0';
    Transfer transfer;
    transfer.limit = request.body_limit;
    transfer.header_limit = m_impl->header_limit;

    CURLcode code = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
        if (code == CURLE_OK)
            code = curl_easy_setopt(curl, option, value);
    };
    set(CURLOPT_URL, request.url.c_str());
    auto const proxy = system_proxy_for(request.url);
    set_proxy(curl, proxy, code);
    if (request.method == "POST") {
        set(CURLOPT_POST, 1L);
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        set(CURLOPT_POSTFIELDS, request.body.data());
    } else {
        set(CURLOPT_HTTPGET, 1L);
    }
    set(CURLOPT_HTTPHEADER, headers.get());
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, &transfer);
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, &transfer);
    if (code != CURLE_OK)
        return fail(invalid_request_text(curl_error_text(code, m_impl->error)));

    code = curl_easy_perform(curl);

    // Nothing of this request may outlive it in the reused handle.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, static_cast<char const*>(nullptr));
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, static_cast<void*>(nullptr));
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, static_cast<void*>(nullptr));

    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    long tunnel_status = 0;
    curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &tunnel_status);
    HttpResponse& response = transfer.response;
    if (code == CURLE_OK) {
        response.status = static_cast<std::uint16_t>(status);
        if (ends_only_with_connection(curl, request, response)) {
            response.body_failed = true;
            response.body_error = unframed_body_text;
            response.body.clear();
        }
        return std::move(response);
    }
    if (transfer.headers_over_limit || (code == CURLE_OUT_OF_MEMORY && !transfer.final_headers))
        return fail(headers_too_large_text);
    if (transfer.final_headers && status >= 200) {
        // The status arrived; only the body went wrong.
        response.status = static_cast<std::uint16_t>(status);
        if (!response.body_over_limit) {
            response.body_failed = true;
            response.body_error = curl_error_text(code, m_impl->error);
            response.body.clear();
        }
        return std::move(response);
    }
    if (code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL)
        return fail(invalid_request_text(curl_error_text(code, m_impl->error)));
    if (proxy)
        return fail(without_credentials(proxy_failure_text(*proxy, code, tunnel_status, m_impl->error), *proxy));
    return fail(curl_error_text(code, m_impl->error));
}

}
