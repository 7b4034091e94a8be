/*
 * Installs the socket transport and the studio bridge, and switches the network engine to Opus
 * coding.
 */
#include "engine/RaduzOruvAdiduzProcessor.h"
#include "net/Transport_SocketIO.h"

void RaduzOruvAdiduzProcessor::createNetworkParts()
{
    netEngine.setTransport (std::make_unique<korvalune::Transport_SocketIO>());
    studioBridge = std::make_unique<korvalune::StudioBridge>();
}

void RaduzOruvAdiduzProcessor::enableOpusCoding()
{
    netEngine.setOpusEnabled (true);
}
