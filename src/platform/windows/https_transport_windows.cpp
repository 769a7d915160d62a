#include "platform/https_transport.h"

#include "core/base64.h"
#include "core/handle.h"
#include "platform/http1.h"
#include "platform/os_error.h"
#include "platform/proxy.h"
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
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

namespace brokerly::platform {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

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

// The parts of the address, with what the system's calls need of its host.
struct Address : HttpsAddress {
    std::wstring wide_host;
    // The IPv4 or IPv6 bytes when the host is an address literal, which is
    // checked against the certificate's IP names rather than its DNS names.
    std::vector<BYTE> ip;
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
    auto parts = parse_https_address(url);
    if (!parts)
        return fail(parts.error());
    Address address { *parts, {}, {} };
    address.ip = ip_literal_bytes(address.host, address.bracketed);
    if (address.bracketed && address.ip.empty())
        return fail(invalid_request_text("the address has an invalid IPv6 host"));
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
using StreamResult = Result<T, StreamError>;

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
            return fail_with(StreamError { StreamError::Kind::TimedOut });
        fd_set ready;
        fd_set failed;
        FD_ZERO(&ready);
        FD_ZERO(&failed);
        FD_SET(s, &ready);
        FD_SET(s, &failed);
        timeval timeout { left / 1000, (left % 1000) * 1000 };
        int const count = select(0, what == Wait::Read ? &ready : nullptr, what == Wait::Write ? &ready : nullptr, &failed, &timeout);
        if (count == SOCKET_ERROR)
            return fail_with(socket_error());
        if (count == 0)
            continue;
        if (FD_ISSET(s, &failed)) {
            int error = 0;
            int size = sizeof error;
            getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size);
            return fail_with(StreamError { StreamError::Kind::Socket, error ? error : WSAECONNRESET });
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
                return fail_with(socket_error());
            if (auto waited = wait_for(s, Wait::Write, deadline); !waited)
                return fail_with(waited.error());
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
            return fail_with(socket_error());
        if (auto waited = wait_for(s, Wait::Read, deadline); !waited)
            return fail_with(waited.error());
    }
}

StreamResult<Socket> connect_one(ADDRINFOW const& candidate, Deadline const& deadline)
{
    Socket s(socket(candidate.ai_family, candidate.ai_socktype, candidate.ai_protocol));
    if (s.get() == INVALID_SOCKET)
        return fail_with(socket_error());
    u_long non_blocking = 1;
    if (ioctlsocket(s.get(), FIONBIO, &non_blocking) != 0)
        return fail_with(socket_error());
    if (connect(s.get(), candidate.ai_addr, static_cast<int>(candidate.ai_addrlen)) == 0)
        return s;
    if (WSAGetLastError() != WSAEWOULDBLOCK)
        return fail_with(socket_error());
    if (auto waited = wait_for(s.get(), Wait::Write, deadline); !waited)
        return fail_with(waited.error());
    int error = 0;
    int size = sizeof error;
    if (getsockopt(s.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0)
        return fail_with(socket_error());
    if (error != 0)
        return fail_with(StreamError { StreamError::Kind::Socket, error });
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
                    return fail_with(more.error());
                if (!*more)
                    return fail_with(StreamError { StreamError::Kind::Closed });
            }
        }
        SECURITY_STATUS const status = QueryContextAttributesW(&m_context, SECPKG_ATTR_STREAM_SIZES, &m_sizes);
        if (status != SEC_E_OK)
            return fail_with(StreamError { StreamError::Kind::Tls, status });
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
                return fail_with(StreamError { StreamError::Kind::Tls, status });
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
                    return fail_with(step.error());
                m_renegotiating = !m_handshake_done;
                if (!m_renegotiating || !m_need_input)
                    continue;
            } else if (!m_incoming.empty()) {
                auto decrypted = decrypt(out);
                if (!decrypted)
                    return fail_with(decrypted.error());
                if (*decrypted)
                    return true;
                if (m_closed)
                    return false;
                if (m_renegotiating)
                    continue;
            }
            auto more = receive_some(m_socket.get(), m_incoming, deadline);
            if (!more)
                return fail_with(more.error());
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
            return fail_with(StreamError { StreamError::Kind::Tls, status });
        // A server asking for a client certificate gets none: the same input
        // is offered again with the credentials as they are, once.
        if (status == SEC_I_INCOMPLETE_CREDENTIALS) {
            if (m_extra_requests & ISC_REQ_USE_SUPPLIED_CREDS)
                return fail_with(StreamError { StreamError::Kind::Tls, status });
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
            return fail_with(StreamError { StreamError::Kind::Tls, status });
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

// The roots are read once per process, not once per client: reading the
// built-in bundle is a large part of a short request's work. Every client holds
// the one store and engine, which only read after this.
Result<std::shared_ptr<TrustedRoots const>> shared_roots(std::string_view pem)
{
    static std::mutex mutex;
    static std::string loaded_pem;
    static std::shared_ptr<TrustedRoots const> loaded;
    std::lock_guard lock(mutex);
    if (!loaded || loaded_pem != pem) {
        auto roots = load_roots(pem);
        if (!roots)
            return fail(roots.error());
        loaded = std::make_shared<TrustedRoots const>(std::move(*roots));
        loaded_pem = pem;
    }
    return loaded;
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

// The text for a failure of the stream while reading the reply.
std::string reading_failed(StreamError const& error, Deadline const& deadline, Address const& address)
{
    std::string const failed = "could not read the reply from " + address.peer() + ": ";
    switch (error.kind) {
    case StreamError::Kind::TimedOut:
        return failed + deadline.timed_out_text();
    case StreamError::Kind::Socket:
        return failed + os_error_text(static_cast<int>(error.code));
    case StreamError::Kind::Tls:
        return failed + security_error_text(error.code);
    case StreamError::Kind::Closed:
        break;
    }
    return failed + "the connection closed early";
}

// --- The proxy ----------------------------------------------------------------

// A connection to the proxy, turned by CONNECT into a tunnel to the
// service; TLS then runs through it to the service as on a connection of
// its own, so the proxy sees only the service's name and port.
Result<Socket> open_tunnel(ProxyServer const& proxy, Address const& target, TransportProfile const& profile, Deadline const& deadline)
{
    auto wide_host = to_wide(proxy.host);
    if (!wide_host)
        return fail(proxy_unreachable_text(proxy, "its host name is not UTF-8"));
    Address const at { HttpsAddress { proxy.host, proxy.bracketed, proxy.port, "/" }, std::move(*wide_host), {} };
    auto connected = connect_to(at, deadline);
    if (!connected) {
        // The proxy is named once, by the text around the reason.
        std::string reason = connected.error();
        std::string const named = "could not connect to " + at.peer() + ": ";
        if (reason.starts_with(named))
            reason.erase(0, named.size());
        return fail(proxy_unreachable_text(proxy, reason));
    }
    std::string head = "CONNECT " + target.peer() + " HTTP/1.1\r\nHost: " + target.peer() + "\r\nUser-Agent: ";
    head += profile.user_agent;
    head += "\r\n";
    if (proxy.has_credentials())
        head += "Proxy-Authorization: Basic " + base64_encode(proxy.user + ":" + proxy.password) + "\r\n";
    head += "\r\n";
    auto sent = send_all(connected->get(), head.data(), head.size(), deadline);
    SecureZeroMemory(head.data(), head.size());
    if (!sent) {
        if (sent.error().kind == StreamError::Kind::TimedOut)
            return fail(proxy_unreachable_text(proxy, deadline.timed_out_text()));
        return fail(proxy_unreachable_text(proxy, os_error_text(static_cast<int>(sent.error().code))));
    }
    ReadMore const read_more = [&](std::string& buffer) -> Result<bool> {
        auto more = receive_some(connected->get(), buffer, deadline);
        if (!more)
            return fail(reading_failed(more.error(), deadline, at));
        return *more;
    };
    auto reply = read_http1_head(read_more, at.peer(), profile.header_limit);
    if (!reply)
        return fail(reply.error());
    if (reply->status / 100 != 2)
        return fail(proxy_refused_text(proxy, reply->status));
    return std::move(*connected);
}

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
    std::shared_ptr<TrustedRoots const> roots;
};

Result<HttpsTransport> HttpsTransport::create(TransportProfile const& profile)
{
    if (!winsock_started())
        return fail("could not start Windows sockets: " + os_error_text(WSAGetLastError()));
    ImplPointer impl(new Impl());
    impl->profile = profile;
    auto roots = shared_roots(profile.trusted_roots);
    if (!roots)
        return fail(roots.error());
    impl->roots = std::move(*roots);
    if (auto acquired = acquire_credentials(impl->credentials); !acquired)
        return fail(acquired.error());
    return HttpsTransport(std::move(impl));
}

void HttpsTransport::free_impl(Impl* impl)
{
    delete impl;
}

Result<HttpResponse> HttpsTransport::send(HttpRequest const& request)
{
    auto address = parse_address(request.url);
    if (!address)
        return fail(address.error());
    std::string const peer = address->peer();

    // The proxy is chosen before the request's time starts: detecting the
    // settings (which Windows does by default) can take seconds the first
    // time, and is remembered after.
    auto const proxy = system_proxy_for(request.url);
    Deadline const deadline(m_impl->profile.deadline);
    auto connected = proxy ? open_tunnel(*proxy, *address, m_impl->profile, deadline) : connect_to(*address, deadline);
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
    if (auto trusted = verify_server(stream, *m_impl->roots, *address); !trusted)
        return fail(proxy ? proxy_intercepted_text(*proxy) : trusted.error());

    if (auto sent = stream.write(http1_request_bytes(request, *address, m_impl->profile.user_agent), deadline); !sent) {
        std::string const failed = "could not send the request to " + peer + ": ";
        if (sent.error().kind == StreamError::Kind::TimedOut)
            return fail(failed + deadline.timed_out_text());
        if (sent.error().kind == StreamError::Kind::Tls)
            return fail(failed + security_error_text(sent.error().code));
        return fail(failed + os_error_text(static_cast<int>(sent.error().code)));
    }

    ReadMore const read_more = [&](std::string& buffer) -> Result<bool> {
        auto more = stream.read(buffer, deadline);
        if (!more)
            return fail(reading_failed(more.error(), deadline, *address));
        return *more;
    };
    return read_http1_reply(read_more, peer, m_impl->profile.header_limit, request.body_limit);
}

}
