#include "engine/RaduzOruvAdiduzProcessor.h"

// Operations that later work fills in. Each stays an empty step here until its owner defines it in a
// source file of its own (and removes it from this file).

void RaduzOruvAdiduzProcessor::loadDrumLibrary() {}
// The drum selection itself comes with the drum player; the save that ends it runs at every start-up
// that uses a settings file (also after a failed read: the unreadable file was kept aside).
void RaduzOruvAdiduzProcessor::applyDrumSelection() { saveIdentity(); }

void RaduzOruvAdiduzProcessor::prepareRacks (double, int) {}
void RaduzOruvAdiduzProcessor::releaseRacks() {}

void RaduzOruvAdiduzProcessor::ensureRackStateLoaded (int) {}
void RaduzOruvAdiduzProcessor::ensureMasterRackStateLoaded() {}

void RaduzOruvAdiduzProcessor::markRackStateUnloaded (int) {}

// Steps of the audio callback (engine/ProcessorAudio.cpp).
void RaduzOruvAdiduzProcessor::renderDrums (juce::MidiBuffer&, int) {}
void RaduzOruvAdiduzProcessor::updateLiveSendFlag (bool) {}
void RaduzOruvAdiduzProcessor::processLiveChunks() {}
void RaduzOruvAdiduzProcessor::playLiveAudio (juce::AudioBuffer<float>&, const korvalune::PeerGains*) {}
void RaduzOruvAdiduzProcessor::processMasterRack (juce::AudioBuffer<float>&) noexcept {}
void RaduzOruvAdiduzProcessor::streamLiveAudio() {}
void RaduzOruvAdiduzProcessor::noteBarStarted() {}
void RaduzOruvAdiduzProcessor::noteBeatStarted (int, int) {}
