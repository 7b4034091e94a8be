#include "engine/RaduzOruvAdiduzProcessor.h"

// Operations that later work fills in. Each stays an empty step here until its owner defines it in a
// source file of its own (and removes it from this file).

void RaduzOruvAdiduzProcessor::resetLedStateCaches() {}
void RaduzOruvAdiduzProcessor::renderLedDemoText() {}
void RaduzOruvAdiduzProcessor::rebuildBoundPadCache() {}
void RaduzOruvAdiduzProcessor::requestLedRefresh() {}
void RaduzOruvAdiduzProcessor::switchOffBindingLeds (const std::vector<korvalune::MidiBinding>&) {}

void RaduzOruvAdiduzProcessor::prepareRacks (double, int) {}
void RaduzOruvAdiduzProcessor::prepareMonitorEq() {}
void RaduzOruvAdiduzProcessor::syncMidiOutputs() {}
void RaduzOruvAdiduzProcessor::releaseRacks() {}
void RaduzOruvAdiduzProcessor::closeLedOutputs() {}

void RaduzOruvAdiduzProcessor::ensureRackStateLoaded (int) {}
void RaduzOruvAdiduzProcessor::ensureMasterRackStateLoaded() {}
void RaduzOruvAdiduzProcessor::buildLedFrame() {}
void RaduzOruvAdiduzProcessor::sendLedFeedback() {}

void RaduzOruvAdiduzProcessor::markRackStateUnloaded (int) {}

// Steps of the audio callback (engine/ProcessorAudio.cpp).
void RaduzOruvAdiduzProcessor::runEqSweep() {}
void RaduzOruvAdiduzProcessor::updateLiveSendFlag (bool) {}
void RaduzOruvAdiduzProcessor::processLiveChunks() {}
void RaduzOruvAdiduzProcessor::playLiveAudio (juce::AudioBuffer<float>&, const korvalune::PeerGains*) {}
void RaduzOruvAdiduzProcessor::processMasterRack (juce::AudioBuffer<float>&) noexcept {}
void RaduzOruvAdiduzProcessor::streamLiveAudio() {}
void RaduzOruvAdiduzProcessor::noteTakeBegun() {}
