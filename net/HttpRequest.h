#pragma once
// Short blocking HTTP requests for worker threads (the room service), on libcurl: JUCE's URL cannot
// be given the authorities the session connection trusts.

#include "base/JuceIncludes.h"
#include "net/sio/sio_trust.h"

#include <atomic>
#include <cstddef>
#include <string>

namespace korvalune
{
struct HttpRequestOptions
{
    // Bounds the connection (with the TLS handshake), and a transfer slower than 100 bytes a second
    // for as long (in whole seconds).
    // A name lookup that is still running when a bound passes cannot be cut short: the request then
    // waits for it (or for its stop) and fails once it ends, so it leaves no lookup behind.
    int timeoutMs = 4000;
    // Bounds the request as a whole, redirects and their bodies included: a server that keeps sending
    // just fast enough would otherwise hold it for good. Generous, so a slow link still gets its answer.
    int totalTimeoutMs = 60000;
    // A longer answer ends the transfer as a failure.
    std::size_t maxBodyBytes = 256 * 1024;
    // Authorities trusted besides the system store (for https).
    sio::trust_paths trust;
    // Once another thread sets it, the request ends within a few tens of milliseconds, failed and
    // stopped (a name lookup still running is left to end by itself). Must outlive the request.
    const std::atomic<bool>* stop = nullptr;
};

struct HttpResult
{
    bool answered = false; // an answer came, whatever its status
    bool stopped = false;  // given up because the stop flag was set
    long status = 0;       // its HTTP status (after redirects)
    std::string body;      // its bytes as they came (not checked to be UTF-8)
    juce::String failure;  // why no answer came

    // Why the request did not succeed: no answer (the failure), or a status outside 2xx; empty when
    // it did.
    juce::String problem() const
    {
        if (! answered)
            return failure;
        if (status < 200 || status > 299)
            return "HTTP status " + juce::String ((juce::int64) status);
        return {};
    }
};

// A redirect is followed only to http or https, and only to https when the request began there. A
// libcurl option that cannot be set fails the request.

HttpResult httpGet (const juce::String& url, const HttpRequestOptions& options);
HttpResult httpPost (const juce::String& url, const juce::String& body, const HttpRequestOptions& options);
} // namespace korvalune
