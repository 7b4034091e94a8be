#include "net/HttpRequest.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <chrono>
#include <memory>

#include <arpa/inet.h>

namespace korvalune
{
namespace
{
// The request trusts what the session connection trusts. libcurl's own CA options would replace the
// system store rather than add to it, so the request's TLS context gets a store of the shared rule.
struct TrustSetUp
{
    const sio::trust_paths* paths = nullptr;
    juce::String problem; // what could not be loaded
};

CURLcode addTrust (CURL*, void* sslContext, void* user)
{
    auto& setUp = *static_cast<TrustSetUp*> (user);
    auto* context = static_cast<SSL_CTX*> (sslContext);
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr)
        return CURLE_OUT_OF_MEMORY;
    SSL_CTX_set_cert_store (context, store);
    const auto added = sio::add_trusted_authorities (context, *setUp.paths, true);
    if (added.file_failed)
        setUp.problem << " (SSL_CERT_FILE " << juce::String (setUp.paths->file) << " not loaded: " << juce::String (added.file_error) << ")";
    if (added.dir_failed)
        setUp.problem << " (SSL_CERT_DIR " << juce::String (setUp.paths->dir) << " not loaded: " << juce::String (added.dir_error) << ")";
    return CURLE_OK;
}

struct Collector
{
    std::string body;
    std::size_t limit = 0;
};

// A longer answer than the limit ends the transfer.
size_t collectBody (char* data, size_t size, size_t count, void* user)
{
    auto& c = *static_cast<Collector*> (user);
    const size_t n = size * count;
    if (c.body.size() + n > c.limit)
        return 0;
    c.body.append (data, n);
    return n;
}

// "60 s", or "1500 ms" for a bound that is no whole number of seconds.
juce::String durationText (int ms)
{
    return ms % 1000 == 0 ? juce::String (ms / 1000) + " s" : juce::String (ms) + " ms";
}

// The multi interface rather than curl_easy_perform, so the request can look at its stop flag and its
// overall deadline between short waits instead of blocking until libcurl is done.
struct MultiTransfer
{
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    bool added = false;

    explicit MultiTransfer (CURL* handle) : multi (curl_multi_init()), easy (handle)
    {
        added = multi != nullptr && curl_multi_add_handle (multi, easy) == CURLM_OK;
    }
    ~MultiTransfer()
    {
        if (added)
            curl_multi_remove_handle (multi, easy);
        if (multi != nullptr)
            curl_multi_cleanup (multi);
    }
    JUCE_DECLARE_NON_COPYABLE (MultiTransfer)
};

// How often a transfer in flight looks at its stop flag.
constexpr int stopCheckMs = 50;

// libcurl's own connect bound, far beyond any of ours (see where it is set).
constexpr long noLibcurlBoundMs = 24L * 3600 * 1000;

// Whether the URL names its host by address, so that no lookup runs.
bool isAddressLiteral (const juce::String& url)
{
    auto host = url.fromFirstOccurrenceOf ("://", false, false).upToFirstOccurrenceOf ("/", false, false)
                    .fromLastOccurrenceOf ("@", false, false);
    if (host.startsWith ("["))
        host = host.fromFirstOccurrenceOf ("[", false, false).upToFirstOccurrenceOf ("]", false, false);
    else
        host = host.upToFirstOccurrenceOf (":", false, false);
    unsigned char address[sizeof (in6_addr)];
    return inet_pton (AF_INET, host.toRawUTF8(), address) == 1 || inet_pton (AF_INET6, host.toRawUTF8(), address) == 1;
}

// Whether libcurl has reached the moment of a transfer that `info` times (a time of 0 means not yet).
bool timeSet (CURL* curl, CURLINFO info)
{
    curl_off_t t = 0;
    return curl_easy_getinfo (curl, info, &t) == CURLE_OK && t > 0;
}

HttpResult request (const juce::String& url, const juce::String* postBody, const HttpRequestOptions& options)
{
    HttpResult out;
    static const bool curlReady = curl_global_init (CURL_GLOBAL_DEFAULT) == CURLE_OK;
    std::unique_ptr<CURL, decltype (&curl_easy_cleanup)> handle (curlReady ? curl_easy_init() : nullptr, &curl_easy_cleanup);
    if (handle == nullptr)
    {
        out.failure = "libcurl unavailable";
        return out;
    }
    // The trust is added to the TLS context as OpenSSL's; another TLS library's context is not one.
    static const char* const tlsLibrary = curl_version_info (CURLVERSION_NOW)->ssl_version;
    if (tlsLibrary == nullptr || ! juce::String (tlsLibrary).startsWith ("OpenSSL/"))
    {
        out.failure = "libcurl is built on " + juce::String (tlsLibrary != nullptr ? tlsLibrary : "no TLS library") + ", not OpenSSL";
        return out;
    }
    CURL* curl = handle.get();
    const std::string address = url.toStdString();
    const std::string post = postBody != nullptr ? postBody->toStdString() : std::string();
    TrustSetUp trust { &options.trust, {} };
    Collector collector { {}, options.maxBodyBytes };
    char errorText[CURL_ERROR_SIZE] = {};
    const long timeout = juce::jmax (1, options.timeoutMs);

    // Every option matters (the protocol limits, the trust, the limits on a slow or stalled server):
    // one that this libcurl refuses (an older version, another TLS library) fails the request.
    juce::String refused;
    auto set = [&] (CURLoption option, const char* name, auto value)
    {
        if (refused.isNotEmpty())
            return;
        const CURLcode r = curl_easy_setopt (curl, option, value);
        if (r != CURLE_OK)
            refused << "libcurl refused " << name << ": " << curl_easy_strerror (r);
    };
#define KORVALUNE_SET(option, value) set (option, #option, value)
    KORVALUNE_SET (CURLOPT_URL, address.c_str());
    // The same User-Agent as JUCE's own URL requests over libcurl, so the service sees what it saw before.
    static const std::string userAgent = std::string ("curl/") + curl_version_info (CURLVERSION_NOW)->version;
    KORVALUNE_SET (CURLOPT_USERAGENT, userAgent.c_str());
    KORVALUNE_SET (CURLOPT_PROTOCOLS_STR, "http,https");
    // A request begun over https stays encrypted: a redirect to plain http would send a room name (and
    // a 307's body) in clear.
    KORVALUNE_SET (CURLOPT_REDIR_PROTOCOLS_STR, url.trimStart().startsWithIgnoreCase ("https:") ? "https" : "http,https");
    KORVALUNE_SET (CURLOPT_FOLLOWLOCATION, 1L);
    KORVALUNE_SET (CURLOPT_MAXREDIRS, 5L);
    KORVALUNE_SET (CURLOPT_NOSIGNAL, 1L); // worker threads
    // The limits JUCE's URL set: a bound on connecting (with the TLS handshake), and a transfer slower
    // than 100 bytes a second for as long is cut. The bound on connecting and the one on the whole are
    // kept by the loop below, not by libcurl: a transfer libcurl ends during the name lookup waits,
    // inside libcurl and deaf to the stop flag, for its resolver thread (which cannot be cut short).
    KORVALUNE_SET (CURLOPT_CONNECTTIMEOUT_MS, noLibcurlBoundMs);
    KORVALUNE_SET (CURLOPT_LOW_SPEED_LIMIT, 100L);
    KORVALUNE_SET (CURLOPT_LOW_SPEED_TIME, (timeout + 999) / 1000);
    KORVALUNE_SET (CURLOPT_WRITEFUNCTION, collectBody);
    KORVALUNE_SET (CURLOPT_WRITEDATA, &collector);
    KORVALUNE_SET (CURLOPT_ERRORBUFFER, errorText);
    // The trust rule makes the TLS context's whole store, so libcurl need not read its own bundle.
    KORVALUNE_SET (CURLOPT_CAINFO, nullptr);
    KORVALUNE_SET (CURLOPT_CAPATH, nullptr);
    KORVALUNE_SET (CURLOPT_SSL_CTX_FUNCTION, addTrust);
    KORVALUNE_SET (CURLOPT_SSL_CTX_DATA, &trust);
    if (postBody != nullptr)
    {
        KORVALUNE_SET (CURLOPT_POST, 1L);
        KORVALUNE_SET (CURLOPT_POSTFIELDSIZE, (long) post.size());
        KORVALUNE_SET (CURLOPT_POSTFIELDS, post.data());
    }
#undef KORVALUNE_SET
    if (refused.isNotEmpty())
    {
        out.failure = refused;
        return out;
    }

    MultiTransfer transfer (curl);
    if (! transfer.added)
    {
        out.failure = "libcurl unavailable";
        return out;
    }
    const int totalMs = juce::jmax (1, options.totalTimeoutMs);
    const auto began = std::chrono::steady_clock::now();
    const auto deadline = began + std::chrono::milliseconds (totalMs);
    const auto connectDeadline = began + std::chrono::milliseconds (timeout);
    // Once a bound passed. While the name lookup still runs, the request waits for the lookup to end
    // (or for its stop) and then fails with this. Left behind instead, each such request would leave
    // libcurl's resolver thread and its two descriptors until the lookup ended, and a caller that asks
    // again would pile them up for as long as the resolver hangs.
    juce::String failure;
    const bool addressGiven = isAddressLiteral (url);
    CURLcode result = CURLE_OK;
    for (bool done = false; ! done;)
    {
        if (options.stop != nullptr && options.stop->load())
        {
            // Only a stopped request leaves a lookup behind: the program may be ending.
            curl_easy_setopt (curl, CURLOPT_QUICK_EXIT, 1L);
            out.stopped = true;
            out.failure = "stopped";
            return out;
        }
        int running = 0;
        CURLMcode m = curl_multi_perform (transfer.multi, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read (transfer.multi, &queued))
            if (message->msg == CURLMSG_DONE && message->easy_handle == curl)
            {
                result = message->data.result;
                done = true;
            }
        if (done)
            break;
        const bool lookedUp = addressGiven || timeSet (curl, CURLINFO_NAMELOOKUP_TIME_T) || timeSet (curl, CURLINFO_CONNECT_TIME_T);
        const bool connected = timeSet (curl, CURLINFO_PRETRANSFER_TIME_T);
        if (failure.isEmpty())
        {
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline)
                failure = "no whole answer within " + durationText (totalMs);
            else if (now >= connectDeadline && ! connected)
                failure = "no connection within " + durationText ((int) timeout);
            if (failure.isNotEmpty() && ! lookedUp)
                failure << " (the name lookup still runs; the request ends with it)";
        }
        if (failure.isNotEmpty() && lookedUp)
        {
            out.failure = failure;
            return out;
        }
        const auto left = failure.isNotEmpty()
                              ? (long long) stopCheckMs
                              : (long long) std::chrono::duration_cast<std::chrono::milliseconds> (
                                    (connected ? deadline : std::min (deadline, connectDeadline)) - std::chrono::steady_clock::now()).count();
        if (m == CURLM_OK)
            m = curl_multi_poll (transfer.multi, nullptr, 0, (int) juce::jlimit (1LL, (long long) stopCheckMs, left), nullptr);
        if (m != CURLM_OK)
        {
            out.failure = "libcurl: " + juce::String (curl_multi_strerror (m));
            return out;
        }
    }
    if (failure.isNotEmpty())
    {
        out.failure = failure;
        return out;
    }
    if (result != CURLE_OK)
    {
        out.failure = result == CURLE_WRITE_ERROR ? "answer over " + juce::String ((juce::int64) options.maxBodyBytes) + " bytes"
                                                  : juce::String (errorText[0] != 0 ? errorText : curl_easy_strerror (result));
        out.failure << trust.problem;
        return out;
    }
    out.answered = true;
    curl_easy_getinfo (curl, CURLINFO_RESPONSE_CODE, &out.status);
    out.body = std::move (collector.body);
    return out;
}
} // namespace

HttpResult httpGet (const juce::String& url, const HttpRequestOptions& options) { return request (url, nullptr, options); }

HttpResult httpPost (const juce::String& url, const juce::String& body, const HttpRequestOptions& options)
{
    return request (url, &body, options);
}
} // namespace korvalune
