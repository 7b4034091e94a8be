/*
 * Every ITransport call does nothing: connect and each send report success, and isDummy returning
 * true is how code can tell this transport apart from a working one.
 */
#pragma once
#include "net/ITransport.h"

namespace korvalune
{

// The transport NetEngine starts with: accepts everything, sends nothing, never calls back.
class Transport_Dummy final : public ITransport
{
public:
    void setOpusEnabled (bool) override {}
    bool isDummy() const override { return true; }
    bool connect (const std::string&, const std::string&, uint32_t, const std::string&, const std::string&) override { return true; }
    void disconnect() override {}
    // True even though nothing goes out, where Transport_SocketIO returns false while not
    // connected.
    bool sendChunk (const LoopChunk&) override { return true; }
    bool sendLiveChunk (const LoopChunk&) override { return true; }
    bool sendControl (const ControlChunk&) override { return true; }
    bool sendPeerUpdate (uint32_t, const std::string&, const std::string&) override { return true; }
};
} // namespace korvalune
