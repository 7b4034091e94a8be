#include "ui/RoomService.h"
#include "base/OutsideJson.h"
#include "ui/ServerEndpoints.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace korvalune
{
namespace
{
// A JSON number or numeric text as an int; anything out of range or not finite reads 0.
int readInt (const juce::var& v)
{
    if (v.isString())
        return v.toString().getIntValue();
    if (! (v.isInt() || v.isInt64() || v.isDouble() || v.isBool()))
        return 0;
    const double d = (double) v;
    if (! std::isfinite (d) || d < (double) std::numeric_limits<int>::min() || d > (double) std::numeric_limits<int>::max())
        return 0;
    return (int) d;
}

double readDouble (const juce::var& v)
{
    const double d = v.isString() ? v.toString().getDoubleValue() : (v.isVoid() ? 0.0 : (double) v);
    return std::isfinite (d) ? d : 0.0;
}

std::string environmentValue (const char* name)
{
    const char* v = std::getenv (name);
    return v != nullptr ? std::string (v) : std::string();
}

// The authorities the session connection trusts besides the system store: "SSL_CERT_FILE" and
// "SSL_CERT_DIR", read for each request as the connection reads them for each attempt. libcurl's own
// CA options would replace the system bundle, so they are added to the request's TLS store instead.
struct ExtraTrust
{
    std::string file, dir;
    juce::String problem; // what could not be loaded
};

CURLcode addExtraTrust (CURL*, void* sslContext, void* user)
{
    auto& trust = *static_cast<ExtraTrust*> (user);
    auto* context = static_cast<SSL_CTX*> (sslContext);
    if (! trust.file.empty() && SSL_CTX_load_verify_file (context, trust.file.c_str()) != 1)
        trust.problem << " (SSL_CERT_FILE " << juce::String (trust.file) << " not loaded)";
    if (! trust.dir.empty() && SSL_CTX_load_verify_dir (context, trust.dir.c_str()) != 1)
        trust.problem << " (SSL_CERT_DIR " << juce::String (trust.dir) << " not loaded)";
    ERR_clear_error();
    return CURLE_OK;
}

// Collects the answer; a longer one than maxResponseBytes ends the transfer.
size_t collectBody (char* data, size_t size, size_t count, void* user)
{
    auto& body = *static_cast<std::string*> (user);
    const size_t n = size * count;
    if (body.size() + n > (size_t) RoomServiceLimits::maxResponseBytes)
        return 0;
    body.append (data, n);
    return n;
}

// One request with libcurl (JUCE's URL cannot be given the authorities above). The answer's body
// whatever its status, as JUCE's URL stream gave it; nothing when no answer came.
std::optional<juce::String> request (const juce::String& url, const juce::String* postBody, int timeoutMs,
                                     juce::String* failure)
{
    static const bool curlReady = curl_global_init (CURL_GLOBAL_DEFAULT) == CURLE_OK;
    std::unique_ptr<CURL, decltype (&curl_easy_cleanup)> handle (curlReady ? curl_easy_init() : nullptr, &curl_easy_cleanup);
    if (handle == nullptr)
    {
        if (failure != nullptr)
            *failure = "libcurl unavailable";
        return std::nullopt;
    }
    CURL* curl = handle.get();
    const std::string address = url.toStdString();
    const std::string post = postBody != nullptr ? postBody->toStdString() : std::string();
    ExtraTrust trust { environmentValue ("SSL_CERT_FILE"), environmentValue ("SSL_CERT_DIR"), {} };
    std::string body;
    char errorText[CURL_ERROR_SIZE] = {};
    const long timeout = juce::jmax (1, timeoutMs);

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
    curl_easy_setopt (curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt (curl, CURLOPT_ERRORBUFFER, errorText);
    // A store cached from an earlier request would be used without the additions.
    curl_easy_setopt (curl, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    curl_easy_setopt (curl, CURLOPT_SSL_CTX_FUNCTION, addExtraTrust);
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
        if (failure != nullptr)
        {
            *failure = result == CURLE_WRITE_ERROR ? juce::String ("answer over ") + juce::String (RoomServiceLimits::maxResponseBytes) + " bytes"
                                                   : juce::String (errorText[0] != 0 ? errorText : curl_easy_strerror (result));
            *failure << trust.problem;
        }
        return std::nullopt;
    }
    return juce::String::fromUTF8 (body.data(), (int) body.size());
}
} // namespace

juce::String formatRoomItemText (const juce::String& name, double bpm, int beatsPerBar, int recordBars, int playLoops)
{
    return name + " (BPM " + juce::String (bpm, 1) + ", " + juce::String (beatsPerBar) + "/4, Rec "
         + juce::String (recordBars) + ", Loops " + juce::String (playLoops) + ")";
}

RoomList parseRoomList (const juce::String& jsonText)
{
    RoomList rooms;
    if (jsonText.isEmpty() || jsonText.length() > RoomServiceLimits::maxResponseBytes)
        return rooms;
    const auto read = readOutsideJson (jsonText, RoomServiceLimits::maxJsonNesting);
    if (! read.wasRead())
        return rooms;
    const auto& parsed = read.value;
    auto* object = parsed.getDynamicObject();
    if (object == nullptr || ! object->hasProperty ("rooms"))
        return rooms;
    const auto* list = object->getProperty ("rooms").getArray();
    if (list == nullptr)
        return rooms;

    for (const auto& element : *list)
    {
        if ((int) rooms.size() >= RoomServiceLimits::maxRooms)
            break;
        if (auto* entry = element.getDynamicObject())
        {
            if (! entry->hasProperty ("room"))
                continue;
            const auto name = entry->getProperty ("room").toString();
            auto text = name;
            const auto settings = entry->getProperty ("settings");
            if (auto* s = settings.getDynamicObject())
                text = formatRoomItemText (name, readDouble (s->getProperty ("bpm")), readInt (s->getProperty ("beatsPerBar")),
                                           readInt (s->getProperty ("recordBars")), readInt (s->getProperty ("playLoops")));
            rooms.push_back ({ name, text });
        }
        else
        {
            const auto text = element.toString();
            if (text.isNotEmpty())
                rooms.push_back ({ text, text });
        }
    }
    return rooms;
}

RoomList testRooms()
{
    return { { "test-session-a", formatRoomItemText ("test-session-a", 120.0, 4, 1, 0) },
             { "test-session-b", formatRoomItemText ("test-session-b", 100.0, 4, 1, 0) } };
}

juce::String buildCreateRoomBody (const juce::String& roomName)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("room", roomName);
    return juce::JSON::toString (juce::var (object), true);
}

std::optional<juce::String> httpGetText (const juce::String& url, int timeoutMs, juce::String* failure)
{
    return request (url, nullptr, timeoutMs, failure);
}

std::optional<juce::String> httpPostText (const juce::String& url, const juce::String& body, int timeoutMs, juce::String* failure)
{
    return request (url, &body, timeoutMs, failure);
}

RoomList fetchRoomList (const juce::String& baseUrl, int timeoutMs)
{
    RoomList rooms;
    juce::String failure;
    if (auto text = httpGetText (baseUrl + "/sessions", timeoutMs, &failure))
        rooms = parseRoomList (*text);
    else
        juce::Logger::writeToLog ("[Korvalune][Net] room list request failed base=" + baseUrl + " reason=" + failure);
    return rooms.empty() ? testRooms() : rooms;
}

bool createRoom (const juce::String& baseUrl, const juce::String& roomName, int timeoutMs)
{
    juce::String failure;
    if (httpPostText (baseUrl + "/sessions", buildCreateRoomBody (roomName), timeoutMs, &failure))
        return true;
    juce::Logger::writeToLog ("[Korvalune][Net] room create request failed base=" + baseUrl + " reason=" + failure);
    return false;
}

//==============================================================================
struct RoomServiceClient::Sink
{
    ListCallback callback;
};

struct RoomServiceClient::Shared
{
    Options options;
    mutable std::mutex mutex;
    std::condition_variable wake;
    juce::String serverUrl;
    bool stopping = false;
    std::atomic<bool> fetchBusy { false };
    std::atomic<bool> pollStarted { false };
    std::atomic<int> workers { 0 };
    std::weak_ptr<Sink> sink;

    juce::String baseUrl() const
    {
        std::lock_guard<std::mutex> lock (mutex);
        return ServerEndpoints::httpBaseUrl (serverUrl);
    }

    static void requestList (const std::shared_ptr<Shared>& self)
    {
        if (self->fetchBusy.exchange (true))
            return;
        const auto base = self->baseUrl();
        self->workers.fetch_add (1);
        std::thread ([self, base] {
            const auto rooms = fetchRoomList (base, self->options.timeoutMs);
            // The owner may be gone by the time the message thread runs this; the weak sink tells.
            juce::MessageManager::callAsync ([weakSink = self->sink, rooms] {
                if (auto s = weakSink.lock())
                    if (s->callback)
                        s->callback (rooms);
            });
            self->fetchBusy.store (false);
            self->workers.fetch_sub (1);
        }).detach();
    }
};

RoomServiceClient::RoomServiceClient (ListCallback onList) : RoomServiceClient (std::move (onList), Options {}) {}

RoomServiceClient::RoomServiceClient (ListCallback onList, Options options)
    : shared (std::make_shared<Shared>()), sink (std::make_shared<Sink>())
{
    shared->options = options;
    sink->callback = std::move (onList);
    shared->sink = sink;
}

RoomServiceClient::~RoomServiceClient()
{
    {
        std::lock_guard<std::mutex> lock (shared->mutex);
        shared->stopping = true;
    }
    shared->wake.notify_all();
    if (pollThread.joinable())
        pollThread.join();
    sink.reset(); // results still in flight are dropped
}

void RoomServiceClient::setServerUrl (const juce::String& serverUrl)
{
    std::lock_guard<std::mutex> lock (shared->mutex);
    shared->serverUrl = serverUrl;
}

juce::String RoomServiceClient::getHttpBaseUrl() const { return shared->baseUrl(); }

void RoomServiceClient::requestSessionList() { Shared::requestList (shared); }

void RoomServiceClient::startPolling()
{
    if (shared->pollStarted.exchange (true))
        return;
    pollThread = std::thread ([s = shared] {
        std::unique_lock<std::mutex> lock (s->mutex);
        while (! s->stopping)
        {
            lock.unlock();
            Shared::requestList (s);
            lock.lock();
            s->wake.wait_for (lock, std::chrono::milliseconds (s->options.pollIntervalMs), [&s] { return s->stopping; });
        }
    });
}

void RoomServiceClient::createSession (const juce::String& roomName)
{
    const auto name = roomName.trim();
    if (name.isEmpty())
        return;
    const auto base = shared->baseUrl();
    shared->workers.fetch_add (1);
    std::thread ([s = shared, name, base] {
        createRoom (base, name, s->options.timeoutMs);
        bool stopping;
        {
            std::lock_guard<std::mutex> lock (s->mutex);
            stopping = s->stopping;
        }
        if (! stopping)
            Shared::requestList (s);
        s->workers.fetch_sub (1);
    }).detach();
}

bool RoomServiceClient::isFetchBusy() const noexcept { return shared->fetchBusy.load(); }
bool RoomServiceClient::isPolling() const noexcept { return shared->pollStarted.load(); }

bool RoomServiceClient::waitUntilIdle (int timeoutMs) const
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (shared->workers.load() > 0)
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        juce::Thread::sleep (5);
    }
    return true;
}
} // namespace korvalune
