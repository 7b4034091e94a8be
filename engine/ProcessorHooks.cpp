#include "engine/RaduzOruvAdiduzProcessor.h"

// Operations that later work fills in. Each stays an empty step here until its owner defines it in a
// source file of its own (and removes it from this file).


void RaduzOruvAdiduzProcessor::prepareRacks (double, int) {}
void RaduzOruvAdiduzProcessor::prepareMonitorEq() {}
void RaduzOruvAdiduzProcessor::releaseRacks() {}

void RaduzOruvAdiduzProcessor::ensureRackStateLoaded (int) {}
void RaduzOruvAdiduzProcessor::ensureMasterRackStateLoaded() {}

void RaduzOruvAdiduzProcessor::markRackStateUnloaded (int) {}

// Steps of the audio callback (engine/ProcessorAudio.cpp).
void RaduzOruvAdiduzProcessor::runEqSweep() {}
void RaduzOruvAdiduzProcessor::processMasterRack (juce::AudioBuffer<float>&) noexcept {}
