/*
 * createNetworkParts installs the Socket.IO transport and creates the bridge link. It makes every
 * pruning of senders reach both live streaming and remote parts. enableOpusCoding turns Opus on.
 */
#include "app/RaduzOruvAdiduzProcessor.h"
#include "net/Transport_SocketIO.h"

void RaduzOruvAdiduzProcessor::createNetworkParts()
{
    netUnit.setTransport (std::make_unique<korvalune::Transport_SocketIO>());
    bridgeLink.create();
    // kept decides, per sender id, which senders stay; both stores prune with the same test.
    players.setRetainSendersHandler ([this] (const std::function<bool (uint32_t)>& kept) {
        liveStreaming.retainSenders (kept);
        remoteParts.retainSenders (kept);
    });
}

void RaduzOruvAdiduzProcessor::enableOpusCoding()
{
    netUnit.setOpusEnabled (true);
}
