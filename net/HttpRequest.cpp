#include "net/HttpRequest.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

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
    CURL* curl = handle.get();
    const std::string address = url.toStdString();
    const std::string post = postBody != nullptr ? postBody->toStdString() : std::string();
    TrustSetUp trust { &options.trust, {} };
    Collector collector { {}, options.maxBodyBytes };
    char errorText[CURL_ERROR_SIZE] = {};
    const long timeout = juce::jmax (1, options.timeoutMs);

    curl_easy_setopt (curl, CURLOPT_URL, address.c_str());
    // The same User-Agent as JUCE's own URL requests over libcurl, so the service sees what it saw before.
    static const std::string userAgent = std::string ("curl/") + curl_version_info (CURLVERSION_NOW)->version;
    curl_easy_setopt (curl, CURLOPT_USERAGENT, userAgent.c_str());
    curl_easy_setopt (curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt (curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt (curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt (curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt (curl, CURLOPT_NOSIGNAL, 1L); // worker threads
    curl_easy_setopt (curl, CURLOPT_CONNECTTIMEOUT_MS, timeout);
    curl_easy_setopt (curl, CURLOPT_TIMEOUT_MS, timeout);
    curl_easy_setopt (curl, CURLOPT_WRITEFUNCTION, collectBody);
    curl_easy_setopt (curl, CURLOPT_WRITEDATA, &collector);
    curl_easy_setopt (curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt (curl, CURLOPT_SSL_CTX_FUNCTION, addTrust);
    curl_easy_setopt (curl, CURLOPT_SSL_CTX_DATA, &trust);
    if (postBody != nullptr)
    {
        curl_easy_setopt (curl, CURLOPT_POST, 1L);
        curl_easy_setopt (curl, CURLOPT_POSTFIELDSIZE, (long) post.size());
        curl_easy_setopt (curl, CURLOPT_POSTFIELDS, post.data());
    }

    const CURLcode result = curl_easy_perform (curl);
    if (result != CURLE_OK)
    {
        out.failure = result == CURLE_WRITE_ERROR ? "answer over " + juce::String ((juce::int64) options.maxBodyBytes) + " bytes"
                                                  : juce::String (errorText[0] != 0 ? errorText : curl_easy_strerror (result));
        out.failure << trust.problem;
        return out;
    }
    out.answered = true;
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
