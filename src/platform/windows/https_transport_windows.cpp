#include "platform/https_transport.h"

#include "core/handle.h"
#include "platform/os_error.h"
#include "platform/windows/wide_text.h"

// Schannel's newer credential record (SCH_CREDENTIALS), the only one that
// offers TLS 1.3 on current Windows, is declared under this name.
#define SCHANNEL_USE_BLACKLISTS
#define SECURITY_WIN32

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <subauth.h>
#include <wincrypt.h>
#include <schannel.h>
#include <security.h>
// clang-format on

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <utility>

namespace brokerly::platform {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Bodies announced larger than this are not reserved for up front when the
// request sets no limit; they still grow as they arrive.
constexpr std::size_t unlimited_reserve_cap = 64 * 1024 * 1024;

std::string lower(std::string_view text)
{
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Schannel and crypt32 report HRESULT-style codes, which read better in
// hexadecimal than the decimal numbers of socket errors.
std::string security_error_text(long code)
{
    wchar_t* buffer = nullptr;
    DWORD const length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string message = length ? to_utf8(std::wstring_view(buffer, length)) : std::string();
    LocalFree(buffer);
    std::replace_if(
        message.begin(), message.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    while (!message.empty() && (message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    if (message.empty())
        message = "unknown error";
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
    return message + " (" + hex + ")";
}

// --- The address ------------------------------------------------------------

struct Address {
    std::string host;       // without the brackets of an IPv6 literal
    std::wstring wide_host; // the same, for the system's calls
    std::uint16_t port { 443 };
    std::string target; // path and query, never empty
    // The IPv4 or IPv6 bytes when the host is an address literal, which is
    // checked against the certificate's IP names rather than its DNS names.
    std::vector<BYTE> ip;

    // "host:port", as errors name the server.
    std::string peer() const
    {
        std::string name = host.find(':') != std::string::npos ? "[" + host + "]" : host;
        return name + ":" + std::to_string(port);
    }

    std::string host_header() const
    {
        std::string name = host.find(':') != std::string::npos ? "[" + host + "]" : host;
        return port == 443 ? name : name + ":" + std::to_string(port);
    }
};

std::vector<BYTE> ip_literal_bytes(std::string const& host, bool bracketed)
{
    if (bracketed) {
        IN6_ADDR v6 {};
        if (inet_pton(AF_INET6, host.c_str(), &v6) == 1)
            return { v6.s6_addr, v6.s6_addr + sizeof v6.s6_addr };
        return {};
    }
    IN_ADDR v4 {};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        auto const* bytes = reinterpret_cast<BYTE const*>(&v4);
        return { bytes, bytes + sizeof v4 };
    }
    return {};
}

Result<Address> parse_address(std::string_view url)
{
    constexpr std::string_view scheme = "https://";
    if (!url.starts_with(scheme))
        return fail(invalid_request_text("only https addresses are supported"));
    std::string_view rest = url.substr(scheme.size());
    std::size_t const authority_end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authority_end);
    std::string_view target = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
    target = target.substr(0, target.find('#'));
    // A user name and password in the address would have to be sent as
    // credentials; the service takes none, so such an address is refused
    // rather than half-honoured.
    if (authority.find('@') != std::string_view::npos)
        return fail(invalid_request_text("the address holds a user name"));

    Address address;
    std::string_view port_text;
    bool bracketed = false;
    if (authority.starts_with('[')) {
        std::size_t const close = authority.find(']');
        if (close == std::string_view::npos)
            return fail(invalid_request_text("the address has an unclosed IPv6 bracket"));
        address.host = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty() && !after.starts_with(':'))
            return fail(invalid_request_text("the address has text after its IPv6 host"));
        port_text = after.empty() ? after : after.substr(1);
        bracketed = true;
    } else {
        std::size_t const colon = authority.find(':');
        address.host = authority.substr(0, colon);
        if (colon != std::string_view::npos)
            port_text = authority.substr(colon + 1);
    }
    if (address.host.empty())
        return fail(invalid_request_text("the address has no host"));
    if (!port_text.empty()) {
        unsigned port = 0;
        auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
        if (error != std::errc {} || end != port_text.data() + port_text.size() || port == 0 || port > 65535)
            return fail(invalid_request_text("the address has an invalid port"));
        address.port = static_cast<std::uint16_t>(port);
    }
    address.ip = ip_literal_bytes(address.host, bracketed);
    if (bracketed && address.ip.empty())
        return fail(invalid_request_text("the address has an invalid IPv6 host"));
    address.target = target.empty() || target.front() == '?' ? "/" + std::string(target) : std::string(target);
    auto wide_host = to_wide(address.host);
    if (!wide_host)
        return fail(invalid_request_text("the host name is not UTF-8"));
    address.wide_host = std::move(*wide_host);
    return address;
}

// --- Time -------------------------------------------------------------------

class Deadline {
public:
    explicit Deadline(milliseconds total)
        : m_total(total)
        , m_until(steady_clock::now() + total)
    {
    }

    // Whole milliseconds left, rounded up so that a wait never spins on zero
    // before the deadline has really passed.
    long left_ms() const
    {
        auto const left = m_until - steady_clock::now();
        if (left <= steady_clock::duration::zero())
            return 0;
        return static_cast<long>(std::chrono::ceil<milliseconds>(left).count());
    }

    std::string timed_out_text() const { return "timed out after " + std::to_string(m_total.count()) + " ms"; }

private:
    milliseconds m_total;
    steady_clock::time_point m_until;
};

// --- The connection ---------------------------------------------------------

// What went wrong below HTTP; the exchange words it for the step it was in.
struct StreamError {
    enum class Kind {
        TimedOut,
        Socket, // a Winsock error number
        Tls,    // a SECURITY_STATUS
        Closed, // the peer closed the connection where more was needed
    } kind;
    long code { 0 };
};

template<typename T>
using StreamResult = tl::expected<T, StreamError>;

StreamError socket_error() { return { StreamError::Kind::Socket, WSAGetLastError() }; }

class Socket {
public:
    Socket() = default;
    explicit Socket(SOCKET s)
        : m_socket(s)
    {
    }
    Socket(Socket&& other) noexcept
        : m_socket(std::exchange(other.m_socket, INVALID_SOCKET))
    {
    }
    Socket& operator=(Socket&& other) noexcept
    {
        std::swap(m_socket, other.m_socket);
        return *this;
    }
    ~Socket()
    {
        if (m_socket != INVALID_SOCKET)
            closesocket(m_socket);
    }
    SOCKET get() const { return m_socket; }

private:
    SOCKET m_socket { INVALID_SOCKET };
};

enum class Wait {
    Read,
    Write
};

// Waits until the socket can go on, or the deadline passes. A refused
// non-blocking connect shows as an exception, not as writable.
StreamResult<Done> wait_for(SOCKET s, Wait what, Deadline const& deadline)
{
    for (;;) {
        long const left = deadline.left_ms();
        if (left <= 0)
            return tl::unexpected(StreamError { StreamError::Kind::TimedOut });
        fd_set ready;
        fd_set failed;
        FD_ZERO(&ready);
        FD_ZERO(&failed);
        FD_SET(s, &ready);
        FD_SET(s, &failed);
        timeval timeout { left / 1000, (left % 1000) * 1000 };
        int const count = select(0, what == Wait::Read ? &ready : nullptr, what == Wait::Write ? &ready : nullptr, &failed, &timeout);
        if (count == SOCKET_ERROR)
            return tl::unexpected(socket_error());
        if (count == 0)
            continue;
        if (FD_ISSET(s, &failed)) {
            int error = 0;
            int size = sizeof error;
            getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size);
            return tl::unexpected(StreamError { StreamError::Kind::Socket, error ? error : WSAECONNRESET });
        }
        return Done {};
    }
}

StreamResult<Done> send_all(SOCKET s, char const* data, std::size_t size, Deadline const& deadline)
{
    while (size > 0) {
        int const chunk = static_cast<int>(std::min<std::size_t>(size, 1 << 20));
        int const sent = send(s, data, chunk, 0);
        if (sent == SOCKET_ERROR) {
            if (WSAGetLastError() != WSAEWOULDBLOCK)
                return tl::unexpected(socket_error());
            if (auto waited = wait_for(s, Wait::Write, deadline); !waited)
                return tl::unexpected(waited.error());
            continue;
        }
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return Done {};
}

// Appends what the socket has to `buffer`; false once the peer has closed.
// The deadline is looked at before every read, not only before a wait: a
// server that never stops sending leaves nothing to wait for.
StreamResult<bool> receive_some(SOCKET s, std::string& buffer, Deadline const& deadline)
{
    char chunk[16 * 1024];
    for (;;) {
        if (deadline.left_ms() <= 0)
            return tl::unexpected(StreamError { StreamError::Kind::TimedOut });
        int const got = recv(s, chunk, sizeof chunk, 0);
        if (got > 0) {
            buffer.append(chunk, static_cast<std::size_t>(got));
            return true;
        }
        if (got == 0)
            return false;
        if (WSAGetLastError() != WSAEWOULDBLOCK)
            return tl::unexpected(socket_error());
        if (auto waited = wait_for(s, Wait::Read, deadline); !waited)
            return tl::unexpected(waited.error());
    }
}

StreamResult<Socket> connect_one(ADDRINFOW const& candidate, Deadline const& deadline)
{
    Socket s(socket(candidate.ai_family, candidate.ai_socktype, candidate.ai_protocol));
    if (s.get() == INVALID_SOCKET)
        return tl::unexpected(socket_error());
    u_long non_blocking = 1;
    if (ioctlsocket(s.get(), FIONBIO, &non_blocking) != 0)
        return tl::unexpected(socket_error());
    if (connect(s.get(), candidate.ai_addr, static_cast<int>(candidate.ai_addrlen)) == 0)
        return s;
    if (WSAGetLastError() != WSAEWOULDBLOCK)
        return tl::unexpected(socket_error());
    if (auto waited = wait_for(s.get(), Wait::Write, deadline); !waited)
        return tl::unexpected(waited.error());
    int error = 0;
    int size = sizeof error;
    if (getsockopt(s.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0)
        return tl::unexpected(socket_error());
    if (error != 0)
        return tl::unexpected(StreamError { StreamError::Kind::Socket, error });
    return s;
}

using AddressList = Handle<ADDRINFOW, FreeAddrInfoW>;

Result<Socket> connect_to(Address const& address, Deadline const& deadline)
{
    std::string const failed = "could not connect to " + address.peer() + ": ";
    ADDRINFOW hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    ADDRINFOW* found = nullptr;
    // The lookup itself cannot be bounded; the deadline applies from here on.
    int const looked_up = GetAddrInfoW(address.wide_host.c_str(), std::to_wstring(address.port).c_str(), &hints, &found);
    AddressList list(found);
    if (looked_up != 0)
        return fail("could not look up " + address.host + ": " + os_error_text(looked_up));
    StreamError last { StreamError::Kind::Socket, WSAEHOSTUNREACH };
    for (ADDRINFOW const* candidate = list.get(); candidate; candidate = candidate->ai_next) {
        auto connected = connect_one(*candidate, deadline);
        if (connected)
            return std::move(*connected);
        last = connected.error();
        if (last.kind == StreamError::Kind::TimedOut)
            return fail(failed + deadline.timed_out_text());
    }
    return fail(failed + os_error_text(static_cast<int>(last.code)));
}

// --- TLS ---------------------------------------------------------------------

struct Credentials {
    CredHandle handle {};
    bool valid { false };

    Credentials() = default;
    Credentials(Credentials const&) = delete;
    Credentials& operator=(Credentials const&) = delete;
    ~Credentials()
    {
        if (valid)
            FreeCredentialsHandle(&handle);
    }
};

// TLS 1.2 and 1.3 where the system offers them. The newer credential
// record is the only way to TLS 1.3 on current Windows; systems that do not
// know it take the older record, first with both versions and then with
// TLS 1.2 alone. Certificates are never checked by Schannel itself: the
// chain is judged against our own roots before anything is sent.
Result<Done> acquire_credentials(Credentials& credentials)
{
    DWORD const flags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
    TimeStamp expiry {};
    auto acquire = [&](void* record) {
        return AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr, record,
            nullptr, nullptr, &credentials.handle, &expiry);
    };

    TLS_PARAMETERS parameters {};
    parameters.grbitDisabledProtocols = ~static_cast<DWORD>(SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT);
    SCH_CREDENTIALS current {};
    current.dwVersion = SCH_CREDENTIALS_VERSION;
    current.dwFlags = flags;
    current.cTlsParameters = 1;
    current.pTlsParameters = &parameters;
    SECURITY_STATUS status = acquire(&current);

    for (DWORD protocols : { static_cast<DWORD>(SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT), static_cast<DWORD>(SP_PROT_TLS1_2_CLIENT) }) {
        if (status == SEC_E_OK)
            break;
        SCHANNEL_CRED older {};
        older.dwVersion = SCHANNEL_CRED_VERSION;
        older.dwFlags = flags;
        older.grbitEnabledProtocols = protocols;
        status = acquire(&older);
    }
    if (status != SEC_E_OK)
        return fail("could not set up TLS: " + security_error_text(status));
    credentials.valid = true;
    return Done {};
}

struct ContextBuffer {
    void* data { nullptr };
    ~ContextBuffer()
    {
        if (data)
            FreeContextBuffer(data);
    }
};

using CertificateContext = Handle<CERT_CONTEXT const, CertFreeCertificateContext>;
using ChainContext = Handle<CERT_CHAIN_CONTEXT const, CertFreeCertificateChain>;

// One TLS session over a connected socket: handshake, then records in both
// directions.
class TlsStream {
public:
    TlsStream(Socket socket, CredHandle& credentials, std::wstring target_name)
        : m_socket(std::move(socket))
        , m_credentials(&credentials)
        , m_target_name(std::move(target_name))
    {
    }
    TlsStream(TlsStream const&) = delete;
    TlsStream& operator=(TlsStream const&) = delete;
    ~TlsStream()
    {
        if (m_has_context)
            DeleteSecurityContext(&m_context);
    }

    StreamResult<Done> handshake(Deadline const& deadline)
    {
        for (;;) {
            auto step = handshake_step(deadline);
            if (!step)
                return step;
            if (m_handshake_done)
                break;
            if (m_need_input) {
                auto more = receive_some(m_socket.get(), m_incoming, deadline);
                if (!more)
                    return tl::unexpected(more.error());
                if (!*more)
                    return tl::unexpected(StreamError { StreamError::Kind::Closed });
            }
        }
        SECURITY_STATUS const status = QueryContextAttributesW(&m_context, SECPKG_ATTR_STREAM_SIZES, &m_sizes);
        if (status != SEC_E_OK)
            return tl::unexpected(StreamError { StreamError::Kind::Tls, status });
        return Done {};
    }

    // The server's certificate with the intermediates it sent in its store.
    CertificateContext server_certificate()
    {
        CERT_CONTEXT const* certificate = nullptr;
        if (QueryContextAttributesW(&m_context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate) != SEC_E_OK)
            return nullptr;
        return CertificateContext(certificate);
    }

    StreamResult<Done> write(std::string_view data, Deadline const& deadline)
    {
        std::string record;
        while (!data.empty()) {
            std::size_t const piece = std::min<std::size_t>(data.size(), m_sizes.cbMaximumMessage);
            record.assign(m_sizes.cbHeader + piece + m_sizes.cbTrailer, '\0');
            std::memcpy(record.data() + m_sizes.cbHeader, data.data(), piece);
            SecBuffer buffers[4] = {
                { m_sizes.cbHeader, SECBUFFER_STREAM_HEADER, record.data() },
                { static_cast<unsigned long>(piece), SECBUFFER_DATA, record.data() + m_sizes.cbHeader },
                { m_sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + m_sizes.cbHeader + piece },
                { 0, SECBUFFER_EMPTY, nullptr },
            };
            SecBufferDesc description { SECBUFFER_VERSION, 4, buffers };
            SECURITY_STATUS const status = EncryptMessage(&m_context, 0, &description, 0);
            if (status != SEC_E_OK)
                return tl::unexpected(StreamError { StreamError::Kind::Tls, status });
            std::size_t const total = buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer;
            if (auto sent = send_all(m_socket.get(), record.data(), total, deadline); !sent)
                return sent;
            data.remove_prefix(piece);
        }
        return Done {};
    }

    // Appends the next plaintext to `out`; false at the end of the stream,
    // whether the server said goodbye or just closed the connection (the
    // reply's own framing tells a complete reply from a cut one).
    StreamResult<bool> read(std::string& out, Deadline const& deadline)
    {
        for (;;) {
            if (m_closed)
                return false;
            if (m_renegotiating) {
                if (auto step = handshake_step(deadline); !step)
                    return tl::unexpected(step.error());
                m_renegotiating = !m_handshake_done;
                if (!m_renegotiating || !m_need_input)
                    continue;
            } else if (!m_incoming.empty()) {
                auto decrypted = decrypt(out);
                if (!decrypted)
                    return tl::unexpected(decrypted.error());
                if (*decrypted)
                    return true;
                if (m_closed)
                    return false;
                if (m_renegotiating)
                    continue;
            }
            auto more = receive_some(m_socket.get(), m_incoming, deadline);
            if (!more)
                return tl::unexpected(more.error());
            if (!*more) {
                m_closed = true;
                return false;
            }
        }
    }

private:
    // One call of the handshake: consumes what has arrived, sends what
    // Schannel answers, and says whether it needs more from the server.
    StreamResult<Done> handshake_step(Deadline const& deadline)
    {
        SecBuffer in[2] = {
            { static_cast<unsigned long>(m_incoming.size()), SECBUFFER_TOKEN, m_incoming.data() },
            { 0, SECBUFFER_EMPTY, nullptr },
        };
        SecBufferDesc in_description { SECBUFFER_VERSION, 2, in };
        SecBuffer out[1] = { { 0, SECBUFFER_TOKEN, nullptr } };
        SecBufferDesc out_description { SECBUFFER_VERSION, 1, out };
        ULONG const wanted = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY
            | ISC_REQ_STREAM | ISC_REQ_EXTENDED_ERROR | m_extra_requests;
        ULONG granted = 0;
        bool const first = !m_has_context;
        SECURITY_STATUS const status = InitializeSecurityContextW(m_credentials, first ? nullptr : &m_context,
            m_target_name.data(), wanted, 0, 0, first ? nullptr : &in_description, 0, &m_context, &out_description, &granted, nullptr);
        m_has_context = m_has_context || status == SEC_I_CONTINUE_NEEDED || status == SEC_E_OK || status == SEC_I_INCOMPLETE_CREDENTIALS
            || status == SEC_E_INCOMPLETE_MESSAGE;
        ContextBuffer token { out[0].pvBuffer };

        if (status == SEC_E_INCOMPLETE_MESSAGE) {
            m_need_input = true;
            return Done {};
        }
        // Whatever Schannel wrote goes out, an alert on failure included.
        if (out[0].cbBuffer > 0 && out[0].pvBuffer) {
            auto sent = send_all(m_socket.get(), static_cast<char const*>(out[0].pvBuffer), out[0].cbBuffer, deadline);
            if (!sent && !FAILED(status))
                return sent;
        }
        if (FAILED(status))
            return tl::unexpected(StreamError { StreamError::Kind::Tls, status });
        // A server asking for a client certificate gets none: the same input
        // is offered again with the credentials as they are, once.
        if (status == SEC_I_INCOMPLETE_CREDENTIALS) {
            if (m_extra_requests & ISC_REQ_USE_SUPPLIED_CREDS)
                return tl::unexpected(StreamError { StreamError::Kind::Tls, status });
            m_extra_requests |= ISC_REQ_USE_SUPPLIED_CREDS;
            m_need_input = false;
            return Done {};
        }
        if (!first) {
            if (in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer > 0)
                m_incoming.erase(0, m_incoming.size() - in[1].cbBuffer);
            else
                m_incoming.clear();
        }
        m_handshake_done = status == SEC_E_OK;
        m_need_input = status == SEC_I_CONTINUE_NEEDED && m_incoming.empty();
        return Done {};
    }

    // Decrypts one record from the bytes received; false when more bytes
    // are needed or the server closed the session.
    StreamResult<bool> decrypt(std::string& out)
    {
        // Wine's Schannel decrypts the server's close_notify alert as an
        // empty record instead of reporting the end of the session; the
        // record's type, still in clear before decryption, tells them apart.
        constexpr unsigned char alert_record = 21;
        bool const is_alert = static_cast<unsigned char>(m_incoming.front()) == alert_record;
        SecBuffer buffers[4] = {
            { static_cast<unsigned long>(m_incoming.size()), SECBUFFER_DATA, m_incoming.data() },
            { 0, SECBUFFER_EMPTY, nullptr },
            { 0, SECBUFFER_EMPTY, nullptr },
            { 0, SECBUFFER_EMPTY, nullptr },
        };
        SecBufferDesc description { SECBUFFER_VERSION, 4, buffers };
        SECURITY_STATUS const status = DecryptMessage(&m_context, &description, 0, nullptr);
        if (status == SEC_E_INCOMPLETE_MESSAGE)
            return false;
        if (status == SEC_I_CONTEXT_EXPIRED) {
            m_closed = true;
            return false;
        }
        if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE)
            return tl::unexpected(StreamError { StreamError::Kind::Tls, status });
        std::size_t extra = 0;
        bool got = false;
        for (auto const& buffer : buffers) {
            if (buffer.BufferType == SECBUFFER_DATA && buffer.cbBuffer > 0) {
                out.append(static_cast<char const*>(buffer.pvBuffer), buffer.cbBuffer);
                got = true;
            } else if (buffer.BufferType == SECBUFFER_EXTRA) {
                extra = buffer.cbBuffer;
            }
        }
        m_incoming.erase(0, m_incoming.size() - extra);
        if (is_alert && !got)
            m_closed = true;
        // TLS 1.3 sends session tickets after the handshake; Schannel hands
        // them back this way, to be fed to the handshake function before
        // the next record is decrypted.
        if (status == SEC_I_RENEGOTIATE) {
            m_renegotiating = true;
            m_handshake_done = false;
        }
        return got;
    }

    Socket m_socket;
    CredHandle* m_credentials;
    std::wstring m_target_name;
    CtxtHandle m_context {};
    bool m_has_context { false };
    bool m_handshake_done { false };
    bool m_need_input { false };
    bool m_closed { false };
    bool m_renegotiating { false };
    ULONG m_extra_requests { 0 };
    SecPkgContext_StreamSizes m_sizes {};
    std::string m_incoming; // received, not yet decrypted
};

// --- Trust ------------------------------------------------------------------

void close_store(HCERTSTORE store)
{
    CertCloseStore(store, 0);
}

using CertificateStore = Handle<void, close_store>;
using ChainEngine = Handle<void, CertFreeCertificateChainEngine>;

// The profile's roots in a store of their own, and an engine whose only
// roots they are: the system's store plays no part in any decision.
struct TrustedRoots {
    CertificateStore store;
    ChainEngine engine;
    std::vector<std::string> encoded; // DER, to compare a chain's root with
};

Result<TrustedRoots> load_roots(std::string_view pem)
{
    TrustedRoots roots;
    roots.store.reset(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
    if (!roots.store)
        return fail("could not create the trusted root store: " + os_error_text(static_cast<int>(GetLastError())));
    constexpr std::string_view begin = "-----BEGIN CERTIFICATE-----";
    constexpr std::string_view end = "-----END CERTIFICATE-----";
    for (std::size_t at = pem.find(begin); at != std::string_view::npos; at = pem.find(begin, at)) {
        std::size_t const stop = pem.find(end, at);
        if (stop == std::string_view::npos)
            break;
        std::string_view const block = pem.substr(at, stop + end.size() - at);
        at = stop + end.size();
        DWORD size = 0;
        if (!CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
            continue;
        std::string der(size, '\0');
        if (!CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr))
            continue;
        der.resize(size);
        // A root this system cannot read is left out: it can only narrow
        // what is trusted, never widen it.
        if (!CertAddEncodedCertificateToStore(roots.store.get(), X509_ASN_ENCODING, reinterpret_cast<BYTE const*>(der.data()),
                static_cast<DWORD>(der.size()), CERT_STORE_ADD_ALWAYS, nullptr))
            continue;
        roots.encoded.push_back(std::move(der));
    }
    if (roots.encoded.empty())
        return fail("no trusted root certificate could be read");

    CERT_CHAIN_ENGINE_CONFIG config {};
    // The Windows 7 layout, which ends after hExclusiveTrustedPeople: every
    // system since takes it, and Wine takes no other size with an exclusive
    // root.
    config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, dwExclusiveFlags);
    config.hExclusiveRoot = roots.store.get();
    HCERTCHAINENGINE engine = nullptr;
    if (!CertCreateCertificateChainEngine(&config, &engine))
        return fail("could not create the certificate chain engine: " + os_error_text(static_cast<int>(GetLastError())));
    roots.engine.reset(engine);
    return roots;
}

bool is_one_of(TrustedRoots const& roots, CERT_CONTEXT const* certificate)
{
    std::string_view const der(reinterpret_cast<char const*>(certificate->pbCertEncoded), certificate->cbCertEncoded);
    return std::find(roots.encoded.begin(), roots.encoded.end(), der) != roots.encoded.end();
}

std::string chain_problem(DWORD status)
{
    if (status & CERT_TRUST_IS_NOT_TIME_VALID)
        return "it has expired or is not yet valid";
    if (status & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN))
        return "it is not issued by an authority the program trusts";
    if (status & CERT_TRUST_IS_NOT_SIGNATURE_VALID)
        return "its signature is not valid";
    if (status & CERT_TRUST_IS_NOT_VALID_FOR_USAGE)
        return "it is not meant for a web server";
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(status));
    return std::string("its chain is not valid (trust status ") + hex + ")";
}

// IP address hosts are matched against the certificate's IP names here:
// not every system's name check knows them.
bool names_ip_address(CERT_CONTEXT const* certificate, std::vector<BYTE> const& ip)
{
    CERT_INFO const* info = certificate->pCertInfo;
    CERT_EXTENSION const* extension = CertFindExtension(szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension);
    if (!extension)
        return false;
    CERT_ALT_NAME_INFO* names = nullptr;
    DWORD size = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData, extension->Value.cbData,
            CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size))
        return false;
    bool found = false;
    for (DWORD i = 0; i < names->cAltEntry && !found; ++i) {
        CERT_ALT_NAME_ENTRY const& entry = names->rgAltEntry[i];
        found = entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && entry.IPAddress.cbData == ip.size()
            && std::equal(ip.begin(), ip.end(), entry.IPAddress.pbData);
    }
    LocalFree(names);
    return found;
}

// Accepts the server only when its chain ends at one of our roots, every
// certificate in it is in its validity period, and it names the host.
Result<Done> verify_server(TlsStream& stream, TrustedRoots const& roots, Address const& address)
{
    std::string const refused = "the certificate of " + address.peer() + " is not trusted: ";
    CertificateContext leaf = stream.server_certificate();
    if (!leaf)
        return fail(refused + "the server sent none");

    char server_auth[] = szOID_PKIX_KP_SERVER_AUTH;
    char* usages[] = { server_auth };
    CERT_CHAIN_PARA parameters {};
    parameters.cbSize = sizeof parameters;
    parameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    parameters.RequestedUsage.Usage.cUsageIdentifier = 1;
    parameters.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    CERT_CHAIN_CONTEXT const* built = nullptr;
    // No fetching of missing issuers or revocation lists: the chain is
    // judged from what the server sent and our roots, within the deadline.
    DWORD const flags = CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL;
    if (!CertGetCertificateChain(static_cast<HCERTCHAINENGINE>(roots.engine.get()), leaf.get(), nullptr, leaf->hCertStore, &parameters,
            flags, nullptr, &built))
        return fail(refused + "its chain could not be built: " + security_error_text(static_cast<long>(GetLastError())));
    ChainContext chain(built);
    if (chain->TrustStatus.dwErrorStatus != CERT_TRUST_NO_ERROR)
        return fail(refused + chain_problem(chain->TrustStatus.dwErrorStatus));
    CERT_SIMPLE_CHAIN const* simple = chain->cChain > 0 ? chain->rgpChain[0] : nullptr;
    if (!simple || simple->cElement == 0 || !is_one_of(roots, simple->rgpElement[simple->cElement - 1]->pCertContext))
        return fail(refused + chain_problem(CERT_TRUST_IS_UNTRUSTED_ROOT));

    std::wstring host = address.wide_host;
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl {};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.pwszServerName = address.ip.empty() ? host.data() : nullptr;
    CERT_CHAIN_POLICY_PARA policy {};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS verdict {};
    verdict.cbSize = sizeof verdict;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &verdict))
        return fail(refused + security_error_text(static_cast<long>(GetLastError())));
    if (verdict.dwError == static_cast<DWORD>(CERT_E_CN_NO_MATCH))
        return fail(refused + "it is not valid for the name " + address.host);
    if (verdict.dwError == static_cast<DWORD>(CERT_E_EXPIRED))
        return fail(refused + chain_problem(CERT_TRUST_IS_NOT_TIME_VALID));
    if (verdict.dwError != 0)
        return fail(refused + security_error_text(static_cast<long>(verdict.dwError)));
    if (!address.ip.empty() && !names_ip_address(leaf.get(), address.ip))
        return fail(refused + "it is not valid for the address " + address.host);
    return Done {};
}

// --- HTTP -------------------------------------------------------------------

std::string request_bytes(HttpRequest const& request, Address const& address, std::string_view user_agent)
{
    std::string text = request.method + " " + address.target + " HTTP/1.1\r\n";
    text += "Host: " + address.host_header() + "\r\n";
    text += "User-Agent: " + std::string(user_agent) + "\r\n";
    for (auto const& header : request.headers)
        text += header.value.empty() ? header.name + ":\r\n" : header.name + ": " + header.value + "\r\n";
    if (request.method == "POST")
        text += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
    // One exchange per connection: the server closes once it has answered.
    text += "Connection: close\r\n\r\n";
    text += request.body;
    return text;
}

enum class Framing {
    None,
    Length,
    Chunked,
    UntilClose
};

// Reads the reply off the TLS stream: the header block with its limit,
// then the body as the headers frame it.
class ReplyReader {
public:
    ReplyReader(TlsStream& stream, Deadline const& deadline, Address const& address)
        : m_stream(stream)
        , m_deadline(deadline)
        , m_address(address)
    {
    }

    // The text for a failure of the stream while reading.
    std::string describe(StreamError const& error) const
    {
        std::string const failed = "could not read the reply from " + m_address.peer() + ": ";
        switch (error.kind) {
        case StreamError::Kind::TimedOut:
            return failed + m_deadline.timed_out_text();
        case StreamError::Kind::Socket:
            return failed + os_error_text(static_cast<int>(error.code));
        case StreamError::Kind::Tls:
            return failed + security_error_text(error.code);
        case StreamError::Kind::Closed:
            break;
        }
        return failed + "the connection closed early";
    }

    // The final response's status and headers; 1xx responses are skipped.
    Result<HttpResponse> read_head(std::size_t header_limit)
    {
        for (;;) {
            HttpResponse response;
            auto status_line = read_line(header_limit);
            if (!status_line)
                return fail(status_line.error());
            if (auto parsed = parse_status(*status_line); !parsed)
                return fail(parsed.error());
            else
                response.status = *parsed;
            for (;;) {
                auto line = read_line(header_limit);
                if (!line)
                    return fail(line.error());
                if (line->empty())
                    break;
                std::size_t const colon = line->find(':');
                // A line that is no header is passed over, as libcurl does on Linux.
                if (colon == std::string::npos || colon == 0)
                    continue;
                std::string_view const view(*line);
                response.headers.push_back({ lower(view.substr(0, colon)), std::string(trim(view.substr(colon + 1))) });
            }
            if (response.status >= 200)
                return response;
        }
    }

    Result<Framing> framing(HttpResponse const& response, std::size_t& length) const
    {
        if (response.status < 200 || response.status == 204 || response.status == 304)
            return Framing::None;
        // A transfer coding overrides any length; only a body whose last
        // coding is chunked marks its own end.
        if (auto encoding = response.header("transfer-encoding")) {
            std::string const codings = lower(*encoding);
            std::string_view last = codings;
            if (std::size_t const comma = last.rfind(','); comma != std::string_view::npos)
                last.remove_prefix(comma + 1);
            return trim(last) == "chunked" ? Framing::Chunked : Framing::UntilClose;
        }
        std::optional<std::size_t> announced;
        for (auto const& header : response.headers) {
            if (header.name != "content-length")
                continue;
            std::size_t value = 0;
            auto [end, error] = std::from_chars(header.value.data(), header.value.data() + header.value.size(), value);
            if (error != std::errc {} || end != header.value.data() + header.value.size() || header.value.empty()
                || (announced && *announced != value))
                return fail("the reply from " + m_address.peer() + " has an invalid Content-Length");
            announced = value;
        }
        if (!announced)
            return Framing::UntilClose;
        length = *announced;
        return Framing::Length;
    }

    // Reads the body into the response; a failure marks the response.
    void read_body(HttpResponse& response, Framing framing, std::size_t length, std::optional<std::size_t> limit)
    {
        Body body { response, limit };
        std::optional<std::string> failure;
        switch (framing) {
        case Framing::None:
            return;
        case Framing::Length:
            response.body.reserve(std::min(length, limit ? *limit : unlimited_reserve_cap));
            failure = read_exactly(body, length);
            break;
        case Framing::Chunked:
            failure = read_chunks(body);
            break;
        case Framing::UntilClose:
            failure = read_to_close(body);
            if (!failure && !response.body_over_limit)
                failure = unframed_body_text;
            break;
        }
        if (failure && !response.body_over_limit) {
            response.body_failed = true;
            response.body_error = *failure;
            response.body.clear();
        }
    }

private:
    // The body as it grows, with the request's limit.
    struct Body {
        HttpResponse& response;
        std::optional<std::size_t> limit;

        // Keeps what fits; false once the limit is reached and reading stops.
        bool take(std::string_view data)
        {
            std::string& body = response.body;
            if (limit && body.size() + data.size() > *limit) {
                body.append(data.substr(0, *limit - body.size()));
                response.body_over_limit = true;
                return false;
            }
            body.append(data);
            return true;
        }
    };

    // More plaintext into the buffer; false at the end of the stream.
    tl::expected<bool, std::string> fill()
    {
        if (m_position > 0) {
            m_buffer.erase(0, m_position);
            m_position = 0;
        }
        auto more = m_stream.read(m_buffer, m_deadline);
        if (!more)
            return tl::unexpected(describe(more.error()));
        return *more;
    }

    std::string_view buffered() const { return std::string_view(m_buffer).substr(m_position); }

    // One line without its ending; header bytes count against the limit.
    Result<std::string> read_line(std::size_t header_limit)
    {
        for (;;) {
            std::size_t const end = buffered().find('\n');
            std::size_t const pending = end == std::string_view::npos ? buffered().size() : end + 1;
            if (m_header_bytes + pending > header_limit)
                return fail(headers_too_large_text);
            if (end != std::string_view::npos) {
                std::string line(buffered().substr(0, end));
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                m_position += end + 1;
                m_header_bytes += end + 1;
                return line;
            }
            auto more = fill();
            if (!more)
                return fail(more.error());
            if (!*more)
                return fail(m_header_bytes == 0 && buffered().empty()
                        ? "could not read the reply from " + m_address.peer() + ": the server closed the connection without answering"
                        : "could not read the reply from " + m_address.peer() + ": the connection closed in the middle of the headers");
        }
    }

    Result<std::uint16_t> parse_status(std::string_view line) const
    {
        // "HTTP/1.1 200 OK"; the reason phrase may be empty or missing.
        if (!line.starts_with("HTTP/1.") || line.size() < 12 || line[8] != ' ' || (line.size() > 12 && line[12] != ' ')
            || !std::all_of(line.begin() + 9, line.begin() + 12, [](char c) { return c >= '0' && c <= '9'; }))
            return fail("the reply from " + m_address.peer() + " is not HTTP/1.x");
        return static_cast<std::uint16_t>((line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0'));
    }

    // nullopt when the body is complete or the limit stopped it.
    std::optional<std::string> read_exactly(Body& body, std::size_t length)
    {
        while (length > 0) {
            if (buffered().empty()) {
                auto more = fill();
                if (!more)
                    return more.error();
                if (!*more)
                    return "could not read the reply from " + m_address.peer() + ": the connection closed before the whole body arrived";
            }
            std::string_view const piece = buffered().substr(0, length);
            m_position += piece.size();
            length -= piece.size();
            if (!body.take(piece))
                return std::nullopt;
        }
        return std::nullopt;
    }

    std::optional<std::string> read_chunks(Body& body)
    {
        std::string const malformed = "could not read the reply from " + m_address.peer() + ": its chunked body is malformed";
        // Chunk size lines and trailers are small; this bounds them.
        constexpr std::size_t line_limit = 64 * 1024;
        for (;;) {
            m_header_bytes = 0;
            auto size_line = read_line(line_limit);
            if (!size_line)
                return size_line.error() == headers_too_large_text ? malformed : size_line.error();
            std::string_view size_text = trim(std::string_view(*size_line).substr(0, size_line->find(';')));
            std::size_t size = 0;
            auto [end, error] = std::from_chars(size_text.data(), size_text.data() + size_text.size(), size, 16);
            if (size_text.empty() || error != std::errc {} || end != size_text.data() + size_text.size())
                return malformed;
            if (size == 0)
                break;
            if (auto failed = read_exactly(body, size); failed || body.response.body_over_limit)
                return failed;
            m_header_bytes = 0;
            auto ending = read_line(line_limit);
            if (!ending)
                return ending.error() == headers_too_large_text ? malformed : ending.error();
            if (!ending->empty())
                return malformed;
        }
        for (;;) {
            m_header_bytes = 0;
            auto trailer = read_line(line_limit);
            if (!trailer)
                return trailer.error() == headers_too_large_text ? malformed : trailer.error();
            if (trailer->empty())
                return std::nullopt;
        }
    }

    std::optional<std::string> read_to_close(Body& body)
    {
        for (;;) {
            if (!buffered().empty()) {
                std::string_view const piece = buffered();
                m_position += piece.size();
                if (!body.take(piece))
                    return std::nullopt;
            }
            auto more = fill();
            if (!more)
                return more.error();
            if (!*more)
                return std::nullopt;
        }
    }

    TlsStream& m_stream;
    Deadline const& m_deadline;
    Address const& m_address;
    std::string m_buffer;
    std::size_t m_position { 0 };
    std::size_t m_header_bytes { 0 };
};

bool winsock_started()
{
    static bool const started = [] {
        WSADATA data {};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

}

struct HttpsTransport::Impl {
    TransportProfile profile;
    Credentials credentials;
    TrustedRoots roots;
};

Result<HttpsTransport> HttpsTransport::create(TransportProfile const& profile)
{
    if (!winsock_started())
        return fail("could not start Windows sockets: " + os_error_text(WSAGetLastError()));
    auto impl = std::make_unique<Impl>();
    impl->profile = profile;
    auto roots = load_roots(profile.trusted_roots);
    if (!roots)
        return fail(roots.error());
    impl->roots = std::move(*roots);
    if (auto acquired = acquire_credentials(impl->credentials); !acquired)
        return fail(acquired.error());
    return HttpsTransport(std::move(impl));
}

HttpsTransport::HttpsTransport(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

HttpsTransport::HttpsTransport(HttpsTransport&&) noexcept = default;
HttpsTransport& HttpsTransport::operator=(HttpsTransport&&) noexcept = default;
HttpsTransport::~HttpsTransport() = default;

Result<HttpResponse> HttpsTransport::send(HttpRequest const& request)
{
    Deadline const deadline(m_impl->profile.deadline);
    auto address = parse_address(request.url);
    if (!address)
        return fail(address.error());
    std::string const peer = address->peer();

    auto connected = connect_to(*address, deadline);
    if (!connected)
        return fail(connected.error());

    TlsStream stream(std::move(*connected), m_impl->credentials.handle, address->wide_host);
    if (auto shaken = stream.handshake(deadline); !shaken) {
        std::string const failed = "TLS handshake with " + peer + " failed: ";
        switch (shaken.error().kind) {
        case StreamError::Kind::TimedOut:
            return fail(failed + deadline.timed_out_text());
        case StreamError::Kind::Socket:
            return fail(failed + os_error_text(static_cast<int>(shaken.error().code)));
        case StreamError::Kind::Tls:
            return fail(failed + security_error_text(shaken.error().code));
        case StreamError::Kind::Closed:
            return fail(failed + "the server closed the connection");
        }
    }
    // Nothing of the request leaves before the server has proved itself.
    if (auto trusted = verify_server(stream, m_impl->roots, *address); !trusted)
        return fail(trusted.error());

    if (auto sent = stream.write(request_bytes(request, *address, m_impl->profile.user_agent), deadline); !sent) {
        std::string const failed = "could not send the request to " + peer + ": ";
        if (sent.error().kind == StreamError::Kind::TimedOut)
            return fail(failed + deadline.timed_out_text());
        if (sent.error().kind == StreamError::Kind::Tls)
            return fail(failed + security_error_text(sent.error().code));
        return fail(failed + os_error_text(static_cast<int>(sent.error().code)));
    }

    ReplyReader reader(stream, deadline, *address);
    auto response = reader.read_head(m_impl->profile.header_limit);
    if (!response)
        return fail(response.error());
    std::size_t length = 0;
    auto framing = reader.framing(*response, length);
    if (!framing)
        return fail(framing.error());
    reader.read_body(*response, *framing, length, request.body_limit);
    return response;
}

}
