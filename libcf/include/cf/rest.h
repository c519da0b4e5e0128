#ifndef CF_REST_H
#define CF_REST_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cf/export.h"
#include "cf/json.h"

/// Names and values, in the order in which they are sent.
using CMRestParams = std::vector<std::pair<std::string, std::string>>;

namespace cf {
class RestConnections;
}  // namespace cf

/// A pool of kept-alive connections. The exchanges of a REST session reuse them, so a conversation needs one connection
/// and one TLS handshake. A connection is reused only with the TLS settings that it was made with, and only if the
/// server has neither closed it nor sent unrequested data on it.
///
/// Use it from one thread at a time. The destructor closes the connections; do not destroy the pool while an exchange
/// uses it. If a callback begins an exchange while another one runs on the pool, the new exchange gets a connection of
/// its own. After fork() the child process leaves the parent's connections alone and makes new ones. A host may derive
/// from this class.
///
/// A request is retried on a new connection if the kept-alive connection turns out to be closed, or if the server
/// answered before it can have read the request. A POST is retried only within one second, because later the server may
/// already be processing it.
class CF_EXPORT ICSHTTPPoolCenter {
public:
    ICSHTTPPoolCenter();
    virtual ~ICSHTTPPoolCenter();
    ICSHTTPPoolCenter(const ICSHTTPPoolCenter&) = delete;
    ICSHTTPPoolCenter& operator=(const ICSHTTPPoolCenter&) = delete;

private:
    friend class cf::RestConnections;
    std::unique_ptr<cf::RestConnections> m_connections;
};

/// Creates an empty pool. The caller owns it; an assistant that is created with it takes the ownership.
[[nodiscard]] CF_EXPORT ICSHTTPPoolCenter* cfCreateHTTPPoolCenter();

/// Why an exchange failed, apart from HTTP error statuses. A result code below 100 is one of these values; a code from
/// 100 on is the HTTP status of the response. The meaning of a value never changes; later versions may add values.
enum class CMRestResult : std::int32_t {
    Success = 0,                ///< a complete response with a status of 200 to 299 arrived
    InvalidURL = 1,             ///< not a complete http or https URL, or it contains a blank or a control character
    InvalidHeader = 2,          ///< a header or the credential contains a character that is not allowed there
    UnreadableCABundle = 3,     ///< `caBundleFile` cannot be read or holds no certificate
    NoSystemTrustStore = 4,     ///< the system has no trusted certificates and no file of them is named
    UnresolvedHost = 5,         ///< the server's name cannot be resolved
    NoConnection = 6,           ///< the server cannot be reached or refuses the connection
    Proxy = 7,                  ///< the proxy cannot be used
    UntrustedCertificate = 8,   ///< no trusted authority has issued the server's certificate
    OutdatedCertificate = 9,    ///< the server's certificate is expired or not valid yet
    WrongHostCertificate = 10,  ///< the server's certificate was issued for another host name
    TLS = 11,                   ///< the TLS handshake failed for another reason
    ConnectTimeout = 12,        ///< no connection within `connectTimeout` or `requestTimeout`
    RequestTimeout = 13,        ///< connected, but no complete response within `requestTimeout`
    BrokenConnection = 14,      ///< the connection ended before a complete response had arrived
    OversizedResponse = 15,     ///< the body is longer than `maxResponseBytes`, or the headers than 256 KiB
    MalformedResponse = 16,     ///< the answer is not valid HTTP, or its compressed body is damaged
    Cancelled = 17,             ///< `cancelled` returned true
    Interrupted = 18,           ///< only in a trace record: an exception ended the exchange
    Other = 19,                 ///< a failure inside the HTTP transport
    OversizedRequest = 20,      ///< the URL or the headers are too long to be sent
    UserInfoInURL = 21,         ///< the URL contains a user name or password before its host
    NonASCIIHost = 22,          ///< the host name has characters beyond ASCII: its ASCII form ("xn--...") is needed
    TLSAlert = 23,              ///< the server ended the TLS handshake with an alert
    TLSTimeout = 24,            ///< the server accepted the connection but did not finish the TLS handshake in time
    PlainHTTPServer = 25,       ///< TLS was expected, but the server speaks plain HTTP
};

/// What `CMRestGlobalSettings::trace` receives when an exchange ends. It never contains headers, bodies or credentials.
struct CMRestTraceRecord {
    std::string method;                     ///< "GET", "POST" or "DELETE"
    std::string url;                        ///< every query value and any user information replaced by "***"
    std::int32_t status = 0;                ///< HTTP status, also of a truncated response; 0: none arrived
    std::int32_t resultCode = 0;            ///< below 100: a CMRestResult; otherwise the HTTP status
    std::size_t requestBytes = 0;           ///< bytes of the request's body
    std::size_t responseBytes = 0;          ///< received bytes of the response's body, after decompression
    std::chrono::microseconds duration{0};  ///< from the start of the exchange to its end
    bool connectionReused = false;          ///< whether a pooled connection carried it
    /// From the start of the exchange to the first byte of the response's body; 0: none arrived.
    std::chrono::microseconds firstByte{0};
};

/// The User-Agent that libcf sends unless told otherwise: "libcf/" and its version.
[[nodiscard]] CF_EXPORT std::string cfObtainDefaultUserAgent();

/// Settings of every exchange. A copyable value; a default-constructed one is right for most hosts.
struct CMRestGlobalSettings {
    /// Time to connect, including name resolution and TLS; 0 or less: no limit. More than 24 days counts as 24 days.
    std::chrono::milliseconds connectTimeout{std::chrono::seconds{15}};
    /// Time for the whole exchange, including connecting; 0 or less: no limit. More than 24 days counts as 24 days.
    std::chrono::milliseconds requestTimeout{std::chrono::minutes{10}};
    /// Proxy for every request ("http://user:password@host:port", also "https" and "socks5"); empty: none. No
    /// environment variable is read.
    std::string proxyURL{};
    /// PEM file of trusted certificates; empty: the system's store. Read once in a process, and again when the file has
    /// changed. A file that cannot be read fails the exchanges that need it.
    std::string caBundleFile{};
    /// Whether certificate and host name of the server are checked, and also those of a proxy that uses TLS.
    bool verifyPeer = true;
    /// Value of the User-Agent header; empty: no such header is sent. A control character in it fails the exchange.
    std::string userAgent = cfObtainDefaultUserAgent();
    /// A longer body (after decompression) fails the exchange. Bytes.
    std::size_t maxResponseBytes = std::size_t{64} * 1024 * 1024;
    /// Called before an exchange begins and at least ten times a second while it waits; returning true fails it at
    /// once. Called on the exchange's thread. It may throw, which ends the exchange, and may run other exchanges.
    std::function<bool()> cancelled{};
    /// Called once for each exchange when it ends, also for refused ones; on the exchange's thread. If it throws, the
    /// response is freed and the exception reaches the caller.
    std::function<void(const CMRestTraceRecord&)> trace{};
    /// Hosts without TLS: their https URLs are requested with plain HTTP. An entry is "name", which matches every port,
    /// or "name:port", which matches URLs that contain this port; an IPv6 address stands in brackets. Case is ignored.
    /// A URL without a port then uses port 80. Credentials are sent unencrypted, so only hosts on this machine or in a
    /// trusted network belong here.
    std::vector<std::string> plainHTTPHosts{};
};

/// What a conversation's requests share: the credential, the headers sent with every request, and the pool.
///
/// Exchanges read it while they run. Change it only while none runs, from one thread at a time.
class CF_EXPORT CMRestSession {
public:
    CMRestSession();
    virtual ~CMRestSession();
    CMRestSession(const CMRestSession&) = delete;
    CMRestSession& operator=(const CMRestSession&) = delete;

    /// Sets the value of the Authorization header; empty (the default): no such header is sent.
    void setAuthorizationHeaderValue(std::string value);
    /// Adds a header to every request of the session. The name must be an HTTP token and the value must not contain
    /// control characters; otherwise the session's exchanges fail. "Content-Type" is ignored for requests with a JSON
    /// body.
    void addHeaderParam(std::string name, std::string value);
    /// Sets the pool; null (the default): every exchange makes its own connection. Borrowed: it must live while
    /// exchanges run; the session's destructor does not use it.
    void setPoolCenter(ICSHTTPPoolCenter* poolCenter) noexcept;

    /// The value of the Authorization header; empty: none is sent.
    [[nodiscard]] const std::string& obtainAuthorizationHeaderValue() const noexcept;
    /// The added headers, in order.
    [[nodiscard]] const CMRestParams& obtainHeaderParams() const noexcept;
    /// The pool; null: none.
    [[nodiscard]] ICSHTTPPoolCenter* obtainPoolCenter() const noexcept;

private:
    std::string m_authorizationHeaderValue;
    CMRestParams m_headerParams;
    ICSHTTPPoolCenter* m_poolCenter = nullptr;
};

/// The base of the three request classes. A request describes an exchange; running it does not change it.
class CF_EXPORT CMRestRequest {
public:
    /// A label for the creator's own use; it is never sent.
    std::uint32_t m_requestMark = 0;

    virtual ~CMRestRequest();
    CMRestRequest(const CMRestRequest&) = delete;
    CMRestRequest& operator=(const CMRestRequest&) = delete;

    /// Sets the full URL, including the scheme ("http" or "https"). Path and query are sent unchanged, except that
    /// non-ASCII bytes in the path are percent-encoded. The exchange fails if the URL has another scheme, no host, a
    /// user name or password, a non-ASCII host name, a blank or a control character, or if URL and headers together
    /// exceed 256 KiB.
    void setURL(std::string url);
    /// Adds headers. They are sent after those of the session, and the same rules apply.
    virtual void addHeaderParams(CMRestParams params);

    /// The URL as it was set.
    [[nodiscard]] const std::string& obtainURL() const noexcept;
    /// The added query parameters, in order, not encoded.
    [[nodiscard]] const CMRestParams& obtainQueryParams() const noexcept;
    /// The added headers, in order.
    [[nodiscard]] const CMRestParams& obtainHeaderParams() const noexcept;

protected:
    CMRestRequest();

    /// Query parameters, for the request classes that have them.
    CMRestParams m_queryParams;

private:
    std::string m_url;
    CMRestParams m_headerParams;
};

/// A GET request.
class CF_EXPORT CMRestGetRequest : public CMRestRequest {
public:
    CMRestGetRequest();
    ~CMRestGetRequest() override;
    /// Adds query parameters; names and values are percent-encoded outside A-Z a-z 0-9 - . _ ~ when sent.
    void addQueryParams(CMRestParams params);
};

/// Receives a response's body in pieces, as they arrive.
using CMRestBodyReceiver = std::function<void(std::string_view bytes)>;

/// A POST request, with or without a JSON body.
class CF_EXPORT CMRestPostRequest : public CMRestRequest {
public:
    CMRestPostRequest();
    ~CMRestPostRequest() override;
    /// Adds query parameters; names and values are percent-encoded outside A-Z a-z 0-9 - . _ ~ when sent.
    void addQueryParams(CMRestParams params);
    /// Sets the body to the value's current JSON text, in the pieces that the value returns. The request keeps these
    /// pieces without copying their text, and keeps no reference to the value. A null pointer removes the body.
    void updateJson(const ICOJsonValue* body);
    /// Sets the receiver of a response's body. If the status is 200 to 299, it gets the body in pieces as they arrive,
    /// after decompression. These bytes are not kept, so the response's body is then empty. With another status the
    /// response keeps its body as usual. Called on the exchange's thread; the bytes are valid during the call. It may
    /// throw, which ends the exchange, and may run other exchanges. `cancelled` is called between any two calls, and
    /// `maxResponseBytes` counts all bytes. If the exchange fails, the received bytes were not the whole body. Null
    /// (the default): no receiver.
    void setBodyReceiver(CMRestBodyReceiver receiver);

    /// The body's text in pieces to be joined, or null when the request has no body.
    [[nodiscard]] const std::vector<COJsonPiece>* obtainBodyPieces() const noexcept;
    /// The receiver of the response's body; empty if there is none.
    [[nodiscard]] const CMRestBodyReceiver& obtainBodyReceiver() const noexcept;

private:
    std::vector<COJsonPiece> m_body;
    bool m_hasBody = false;
    CMRestBodyReceiver m_bodyReceiver;
};

/// A DELETE request.
class CF_EXPORT CMRestDeleteRequest : public CMRestRequest {
public:
    CMRestDeleteRequest();
    ~CMRestDeleteRequest() override;
};

/// A complete response. Its receiver owns it; use it from one thread at a time.
class CF_EXPORT CMRestResourceResponse {
public:
    /// @param status  the HTTP status
    /// @param body    the body after decompression
    CMRestResourceResponse(std::int32_t status, std::string body);
    virtual ~CMRestResourceResponse();
    CMRestResourceResponse(const CMRestResourceResponse&) = delete;
    CMRestResourceResponse& operator=(const CMRestResourceResponse&) = delete;

    /// The HTTP status, 100 to 999.
    [[nodiscard]] std::int32_t obtainStatus() const noexcept;
    /// The body as JSON, whatever its content type says; null if it is not valid JSON. Parsed at the first call; valid
    /// as long as the response.
    [[nodiscard]] COJson* getJson();
    /// Parses the body as JSON into a document that the caller keeps, as COJson::rereadInPlace() does. For many
    /// responses, one after another.
    /// @return whether it is valid JSON
    bool readJson(COJson& document);
    /// The body as received (after decompression), valid as long as the response.
    [[nodiscard]] const std::string& getBufferString() const noexcept;

private:
    std::int32_t m_status;
    std::string m_body;
    std::unique_ptr<COJson> m_json;
    bool m_isJsonRead = false;
};

/// Runs requests: one client per exchange. One thread at a time.
class CF_EXPORT ICSRestClient {
public:
    virtual ~ICSRestClient();

    /// Runs a request and blocks until its exchange ends.
    /// @param request   the request, unchanged
    /// @param response  receives a new response owned by the caller, or null if no complete one arrived
    /// @return 0 for a complete response with a status of 200 to 299; otherwise the status of the response, or a
    ///         CMRestResult (below 100) if there is no response. The error-text service describes it.
    /// Throws what the host's callbacks and memory allocation throw; then nothing leaks and `response` is null.
    virtual std::int32_t runGet(const CMRestGetRequest& request, CMRestResourceResponse*& response) = 0;
    /// As runGet, with POST and the request's body.
    virtual std::int32_t runPost(const CMRestPostRequest& request, CMRestResourceResponse*& response) = 0;
    /// As runGet, with DELETE.
    virtual std::int32_t runDelete(const CMRestDeleteRequest& request, CMRestResourceResponse*& response) = 0;
};

class ICSAppFactory;

/// Creates REST clients.
class CF_EXPORT ICSRestService {
public:
    virtual ~ICSRestService();

    /// A new client, owned by the caller.
    /// @param factory   the application factory
    /// @param settings  copied: later changes do not affect a running exchange
    /// @param session   borrowed for the client's life; null: no credential, no session headers, no pool
    [[nodiscard]] virtual ICSRestClient* createRestClient(ICSAppFactory* factory, const CMRestGlobalSettings& settings,
                                                          CMRestSession* session) = 0;
};

/// What a result code means.
struct CMErrorRecord {
    std::int32_t code = 0;  ///< the result code that was asked about
    std::string message;    ///< one line for a person, in English; empty for code 0
};

/// Describes result codes. Any thread.
class CF_EXPORT ICSErrorTextService {
public:
    virtual ~ICSErrorTextService();
    /// Describes a result code. Any number is allowed: an unknown code below 100 gives a text that says so.
    [[nodiscard]] virtual CMErrorRecord describe(std::int32_t resultCode) = 0;
};

/// Gives the services of the library; they live as long as the process. Any thread.
class CF_EXPORT ICSAppFactory {
public:
    virtual ~ICSAppFactory();
    /// Creates REST clients; never null, not owned by the caller.
    [[nodiscard]] virtual ICSRestService* obtainRestService() = 0;
    /// Describes result codes; never null, not owned by the caller.
    [[nodiscard]] virtual ICSErrorTextService* obtainErrorTextService() = 0;
};

namespace CF {

/// The application factory of the process; never null, not owned by the caller.
[[nodiscard]] CF_EXPORT ICSAppFactory* obtainAppFactory();

}  // namespace CF

#endif
