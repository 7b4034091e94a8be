#pragma once
// An HTTP server on a loopback port for the faults a real one does not make: it answers every
// connection with one fixed text (nothing at all while the text is empty, holding the connection
// open), at once or in pieces at a set pace, and counts the connections it took.
#include "base/JuceIncludes.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvalune::test
{
class FakeHttpServer
{
public:
    // pieceBytes > 0: the answer goes out in pieces of that size, one every pieceInterval.
    explicit FakeHttpServer (std::string responseBytes, int pieceBytes = 0,
                             std::chrono::milliseconds pieceInterval = std::chrono::milliseconds (0))
        : response (std::move (responseBytes)), piece (pieceBytes), interval (pieceInterval)
    {
        listening = socket.createListener (0, "127.0.0.1");
        thread = std::thread ([this] { run(); });
    }

    ~FakeHttpServer()
    {
        stop = true;
        socket.close();
        thread.join();
    }

    bool isListening() const { return listening; }
    juce::String baseUrl() const { return "http://127.0.0.1:" + juce::String (socket.getBoundPort()); }
    int connections() const { return accepted.load(); }
    // What the next connections are answered with.
    void setResponse (std::string responseBytes)
    {
        std::lock_guard<std::mutex> g (lock);
        response = std::move (responseBytes);
    }

    // A complete answer with this status line and body (bytes as they are).
    static std::string answer (const std::string& body, const std::string& status = "200 OK")
    {
        return "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string (body.size())
             + "\r\nConnection: close\r\n\r\n" + body;
    }

private:
    // A send may take only part of a large piece.
    static bool writeAll (juce::StreamingSocket& client, const char* data, size_t size)
    {
        while (size > 0)
        {
            if (client.waitUntilReady (false, 5000) != 1)
                return false;
            const int n = client.write (data, (int) size);
            if (n <= 0)
                return false;
            data += n;
            size -= (size_t) n;
        }
        return true;
    }

    void run()
    {
        std::vector<std::unique_ptr<juce::StreamingSocket>> held;
        while (! stop)
        {
            std::unique_ptr<juce::StreamingSocket> client (socket.waitForNextConnection());
            if (client == nullptr)
                break;
            ++accepted;
            char buffer[4096];
            client->waitUntilReady (true, 1000);
            client->read (buffer, sizeof (buffer), false);
            std::string bytes;
            {
                std::lock_guard<std::mutex> g (lock);
                bytes = response;
            }
            if (bytes.empty())
            {
                held.push_back (std::move (client)); // stalls: never answers
                continue;
            }
            const int step = piece > 0 ? piece : (int) bytes.size();
            for (size_t at = 0; at < bytes.size() && ! stop; at += (size_t) step)
            {
                if (at > 0)
                    std::this_thread::sleep_for (interval); // the pace of a slow link
                if (! writeAll (*client, bytes.data() + at, std::min (bytes.size() - at, (size_t) step)))
                    break;
            }
            client->close();
        }
    }

    std::mutex lock;
    std::string response;
    int piece = 0;
    std::chrono::milliseconds interval;
    juce::StreamingSocket socket;
    bool listening = false;
    std::atomic<bool> stop { false };
    std::atomic<int> accepted { 0 };
    std::thread thread;
};
} // namespace korvalune::test
