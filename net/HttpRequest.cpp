#include "net/HttpRequest.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <chrono>
#include <memory>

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
    // A stopped request ends without waiting for a name lookup still running on libcurl's resolver
    // thread (it cannot be cut short, and may hang for as long as the system's resolver waits).
    KORVALUNE_SET (CURLOPT_QUICK_EXIT, 1L);
    // The limits JUCE's URL set: a bound on connecting (with the TLS handshake), and a transfer slower
    // than 100 bytes a second for as long is cut. The bound on the whole is kept by the loop below.
    KORVALUNE_SET (CURLOPT_CONNECTTIMEOUT_MS, timeout);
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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (totalMs);
    CURLcode result = CURLE_OK;
    for (bool done = false; ! done;)
    {
        if (options.stop != nullptr && options.stop->load())
        {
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
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
        {
            out.failure = "no whole answer within " + durationText (totalMs);
            return out;
        }
        if (m == CURLM_OK)
            m = curl_multi_poll (transfer.multi, nullptr, 0, (int) juce::jmin ((long long) stopCheckMs, (long long) left), nullptr);
        if (m != CURLM_OK)
        {
            out.failure = "libcurl: " + juce::String (curl_multi_strerror (m));
            return out;
        }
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
