#include "engine/RaduzOruvAdiduzProcessor.h"

// Operations that later work fills in. Each stays an empty step here until its owner defines it in a
// source file of its own (and removes it from this file).

void RaduzOruvAdiduzProcessor::createNetworkParts() {}
void RaduzOruvAdiduzProcessor::enableOpusCoding() {}
void RaduzOruvAdiduzProcessor::resetLedStateCaches() {}
void RaduzOruvAdiduzProcessor::renderLedDemoText() {}
bool RaduzOruvAdiduzProcessor::loadCyclicPresetsAtStartup (int& presetCount) { presetCount = 0; return false; }
void RaduzOruvAdiduzProcessor::initMixerStrips() {}
void RaduzOruvAdiduzProcessor::resetMidiControllerTables() {}
void RaduzOruvAdiduzProcessor::loadIdentity() {}
void RaduzOruvAdiduzProcessor::rebuildBoundPadCache() {}
void RaduzOruvAdiduzProcessor::requestLedRefresh() {}
void RaduzOruvAdiduzProcessor::loadDrumLibrary() {}
void RaduzOruvAdiduzProcessor::applyDrumSelection() {}
void RaduzOruvAdiduzProcessor::publishMidiModifiers() {}

void RaduzOruvAdiduzProcessor::prepareTakeCycle (double, int) {}
void RaduzOruvAdiduzProcessor::prepareMixer (double, int) {}
void RaduzOruvAdiduzProcessor::prepareBridge (double) {}
void RaduzOruvAdiduzProcessor::prepareRacks (double, int) {}
void RaduzOruvAdiduzProcessor::prepareMonitorEq() {}
void RaduzOruvAdiduzProcessor::syncMidiOutputs() {}
void RaduzOruvAdiduzProcessor::syncMidiInputRouters() {}
void RaduzOruvAdiduzProcessor::stopBridge() {}
void RaduzOruvAdiduzProcessor::releaseRacks() {}
void RaduzOruvAdiduzProcessor::closeLedOutputs() {}
void RaduzOruvAdiduzProcessor::removeMidiInputRouters() {}

void RaduzOruvAdiduzProcessor::ensureRackStateLoaded (int) {}
void RaduzOruvAdiduzProcessor::ensureMasterRackStateLoaded() {}
void RaduzOruvAdiduzProcessor::serviceRemoteLoopResetRequest() {}
void RaduzOruvAdiduzProcessor::processPeerUpdates() {}
void RaduzOruvAdiduzProcessor::processIncomingChunks() {}
void RaduzOruvAdiduzProcessor::buildLedFrame() {}
void RaduzOruvAdiduzProcessor::sendLedFeedback() {}
void RaduzOruvAdiduzProcessor::reportPerf() {}
void RaduzOruvAdiduzProcessor::reportStuckNotes() {}
void RaduzOruvAdiduzProcessor::drainActionQueue() {}

int RaduzOruvAdiduzProcessor::getStripCount() const { return 3; }
juce::String RaduzOruvAdiduzProcessor::getStripName (int index) const
{
    return "Strip " + juce::String (juce::jlimit (0, 7, index) + 1);
}
