#include "engine/RaduzOruvAdiduzProcessor.h"
#include "net/Transport_SocketIO.h"

void RaduzOruvAdiduzProcessor::createNetworkParts()
{
    netEngine.setTransport (std::make_unique<korvalune::Transport_SocketIO>());
}

void RaduzOruvAdiduzProcessor::enableOpusCoding()
{
    netEngine.setOpusEnabled (true);
}
