#include "app/RaduzOruvAdiduzProcessor.h"
#include "base/ThreadContracts.h"

// The audio callback. Runs on the audio device thread; allocates nothing, frees nothing, waits for
// nothing. Steps that other parts of the engine fill in are called in their place in the order.
void RaduzOruvAdiduzProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const korvalune::threads::AudioThreadScope audioThread;
    juce::ScopedNoDenormals noDenormals;
    watchdog.noteAudioCallback();
    const int numSamples = buffer.getNumSamples();

    meterInputAndCaptureCalibration (buffer);
    // From here on the block plays the instrument MIDI; the host's buffer carries the MIDI output.
    auto& instrumentMidi = midiUnit->runMidiStage (midi); // the host's buffer becomes the MIDI output
    ledUnit->appendFrameToMidiOutput (midi);              // only while no LED output is open
    diagnosticsUnit.stuckNoteTable().noteBlock (instrumentMidi);

    takeCycleUnit.applyTempoChange();
    takeCycleUnit.startRequestedRecording();
    takeCycleUnit.startCountInClick();
    takeCycleUnit.startTapBeepIfRequested();
    if (takeCycleUnit.runTapCountdown (numSamples))
        taps.startRoomAfterTapCountdown();

    // A stop asked for on another thread is carried out before this block's received messages.
    if (stopRequested.exchange (false))
        resetTakeCycle();
    using Section = korvalune::PerfSectionId;
    {
        korvalune::PerfMeters::Scope timed (&diagnosticsUnit.perfMeters(), Section::ProcessControls);
        control.applyControlMessages();
    }
    takeCycleUnit.beginTake();

    {
        korvalune::PerfMeters::Scope timed (&diagnosticsUnit.perfMeters(), Section::DrumRender);
        const auto drumClock = korvalune::DrumControl::clockAt (takeCycleUnit.getClockPosition());
        drumUnit.serviceFillRequest (drumClock); // a fill asked for on the message thread starts here
        drumUnit.renderDrums (instrumentMidi, numSamples, drumClock);
    }
    korvalune::PerfMeters::Scope mixerTimed (&diagnosticsUnit.perfMeters(), Section::ProcessMixer);
    const LoopSendView loopSend = runInputStage (buffer, instrumentMidi);
    mixerTimed.stop();
    // The device buffer still holds the device input here.
    monitorEqualiser.runEqSweep (buffer, inputMix.getMonitorMix(), numSamples);

    // The output is built from here on.
    buffer.clear();
    liveStreaming.updateSendFlag (loopSend.liveSending, anyStripSendsLive());
    const int64_t recordOffset = loopRecordOffsetSamples();
    {
        korvalune::PerfMeters::Scope timed (&diagnosticsUnit.perfMeters(), Section::ProcessLiveChunks);
        liveStreaming.processLiveChunks();
    }
    const auto peerGains = loadPeerGainsForBlock();

    takeCycleUnit.beginRemoteBlock (remoteLoopStore.load(), peerGains.get(),
                                cyclicEngineUnit.getOffsetForParticipant (players.getSenderId()));

    korvalune::TakeCycle::BlockIO io;
    io.numSamples = numSamples;
    io.recordOffset = recordOffset;
    // The tap check and the calibration ping are mixed in sample by sample while they run.
    io.mixExtras = calibration.beginSampleBlock (inputMix.getInputWork(), getTotalNumInputChannels(), getCurrentSampleRate());
    io.sendLeft = loopSend.left;
    io.sendRight = loopSend.right != nullptr ? loopSend.right : loopSend.left;
    if (io.sendLeft == nullptr && deviceInputLoopSend.getNumSamples() >= numSamples)
    {
        // No loop-send mix this block: record silence, but keep the clock running.
        deviceInputLoopSend.clear();
        io.sendLeft = deviceInputLoopSend.getReadPointer (0);
        io.sendRight = deviceInputLoopSend.getReadPointer (1);
    }
    if (buffer.getNumChannels() > 0)
    {
        io.outLeft = buffer.getWritePointer (0);
        io.outRight = buffer.getNumChannels() > 1 ? buffer.getWritePointer (1) : nullptr;
    }
    else if (silentOutput.getNumSamples() >= numSamples)
    {
        silentOutput.clear();
        io.outLeft = silentOutput.getWritePointer (0);
    }
    if (io.outLeft != nullptr && io.sendLeft != nullptr)
        takeCycleUnit.processSamples (io);

    calibration.finishBlock();
    addMonitorMix (buffer);
    liveStreaming.playLiveChunks (buffer, peerGains.get());
    processMasterRackAndBridge (buffer);
    // The live stream leaves unmastered: the master rack's plug-ins keep state from block to block, so
    // running the same instances over the output and then over this mix would garble both.
    liveStreaming.streamLiveChunk (inputMix.getLiveSendMix(), getTotalNumInputChannels());
    calibration.applyOutputDelay (buffer, getCurrentSampleRate());

    takeCycleUnit.endBlock();
    ownParts.advance (numSamples);
}
