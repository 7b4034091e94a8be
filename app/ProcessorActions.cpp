/*
 * Audio-thread code hands work to the message thread here. postAction pushes a record into
 * actionFifo and wakes the asynchronous update, and requestClickSave raises a flag.
 * drainActionQueue runs on that update: it dispatches every queued record, services the learned
 * modifier and the tap start, then saves settings at most once for both save flags. dispatchAction
 * turns each record's type into one call on the transport, MIDI control, mixer strips, drums or
 * racks, reading intValue, floatValue or text as that type needs.
 */
#include "app/RaduzOruvAdiduzProcessor.h"

// The audio-to-message action queue: MIDI bindings post fixed-size records on the audio thread; the
// asynchronous update drains them here on the message thread and then writes the settings file once
// when a change made on the audio thread asked for it.

bool RaduzOruvAdiduzProcessor::postAction (const LooperAction& action) noexcept
{
    // A full FIFO drops the record: the caller gets false, and no update is woken for it.
    if (! actionFifo.push (action))
        return false;
    // One trigger can serve many pushes, because the asynchronous update coalesces and the drain
    // empties everything queued by then.
    triggerAsyncUpdate();
    return true;
}

void RaduzOruvAdiduzProcessor::requestClickSave() noexcept
{
    // exchange returns the old value, so only the first request since the last drain triggers an
    // update. For example, three requests before one drain give one trigger and one save.
    if (! clickSaveRequested.exchange (true))
        triggerAsyncUpdate();
}

void RaduzOruvAdiduzProcessor::drainActionQueue()
{
    // Each record is dispatched on the message thread.
    actionFifo.drain ([this] (const LooperAction& action) { dispatchAction (action); });
    midiControl().serviceLearnedModifier();
    taps.serviceTapStartRequest();

    // Both flags are cleared before the save. A request that arrives during saveIdentity sets its
    // flag again and triggers another drain, so clearing after the save would lose it.
    const bool clickSave = clickSaveRequested.exchange (false);
    const bool deferredSave = deferredSaveRequested.exchange (false);
    if (clickSave || deferredSave)
        saveIdentity();
}

void RaduzOruvAdiduzProcessor::dispatchAction (const LooperAction& action)
{
    // The observer sees every record before it is acted on, including types the switch ignores.
    if (actionObserver)
        actionObserver (action);

    // The type is stored raw and cast here; a value matching no case reaches default and does
    // nothing.
    switch ((LooperActionType) action.type)
    {
        case LooperActionType::SendStart:               sendStart(); break;
        case LooperActionType::SendStop:                sendStop(); break;
        case LooperActionType::SetClickVolume:          transportUnit.setClickVolume (action.floatValue); break;
        case LooperActionType::SetClickEnabled:         transportUnit.setClickEnabled (action.intValue != 0); break;
        // Toggles read the current state when the record is dispatched, so two queued toggles
        // cancel out.
        case LooperActionType::ToggleClick:             transportUnit.setClickEnabled (! transportUnit.isClickEnabled()); break;
        case LooperActionType::SetRemoteDuringRecord:   transportUnit.setRemoteDuringRecord (action.intValue != 0); break;
        case LooperActionType::ToggleRemoteDuringRecord: transportUnit.setRemoteDuringRecord (! transportUnit.isRemoteDuringRecord()); break;
        case LooperActionType::StartLedDemo:            ledUnit->startLedDemo(); break;
        case LooperActionType::TapTempo:                taps.tapTempo(); break;
        case LooperActionType::SetBeatsPerBar:          transportUnit.setBeatsPerBar (action.intValue); break;
        case LooperActionType::SetRecordBars:           transportUnit.setRecordBars (action.intValue); break;
        case LooperActionType::SetPlayLoops:            transportUnit.setPlayLoops (action.intValue); break;
        case LooperActionType::SetTempo:                transportUnit.setTempo (action.floatValue); break;
        case LooperActionType::SetCountInBeats:         transportUnit.setCountInBeats (action.intValue); break;

        case LooperActionType::SetSplitForDevice:
            // A record with no device name is skipped.
            if (! action.text.isEmpty())
                midiControl().setSplitEnabledForDevice (action.text.toString(), action.intValue != 0);
            break;
        case LooperActionType::ToggleSplitForDevice:
            if (! action.text.isEmpty())
            {
                // The name is converted once, so the read and the write use the same string.
                const auto device = action.text.toString();
                midiControl().setSplitEnabledForDevice (device, ! midiControl().isSplitEnabledForDevice (device));
            }
            break;
        case LooperActionType::SetSplitPoint:   midiControl().setSplitPoint (action.intValue); break;
        case LooperActionType::LearnSplitPoint: midiControl().startMidiLearn (korvalune::MidiBindingTarget::SplitPoint); break;
        // The fixed-size record holds the binding in its own form. Its fields are copied one by
        // one into a MidiBinding, with both device ids turned into strings, and the binding is
        // added under action.targetKind.
        case LooperActionType::AddLearnedBinding:
        {
            korvalune::MidiBinding b;
            b.type = action.binding.type;
            b.channel = action.binding.channel;
            b.number = action.binding.number;
            b.ccMode = action.binding.ccMode;
            b.deviceId = action.binding.deviceId.toString();
            b.targetDeviceId = action.binding.targetDeviceId.toString();
            b.ledColor = action.binding.ledColor;
            b.ledColorOff = action.binding.ledColorOff;
            midiControl().addMidiBinding (b, action.targetKind);
            break;
        }

        case LooperActionType::SetStripModDepth:
            // intValue carries the strip index and floatValue the new value.
            mixerStrips.setStripModDepth ((unsigned int) action.intValue, action.floatValue);
            break;
        case LooperActionType::SetStripMonitorLevel:
            mixerStrips.setStripMonitorLevel ((unsigned int) action.intValue, action.floatValue);
            break;

        case LooperActionType::SetDrumEnabled:    drumUnit.setDrumEnabled (action.intValue != 0); break;
        case LooperActionType::ToggleDrumEnabled: drumUnit.setDrumEnabled (! drumUnit.isDrumEnabled()); break;
        case LooperActionType::StepDrumStyle:     drumUnit.stepDrumStyle (action.intValue); break;
        case LooperActionType::StepDrumGroove:    drumUnit.stepDrumGroove (action.intValue); break;
        case LooperActionType::StepDrumPattern:   drumUnit.stepDrumPattern (action.intValue); break;
        // Sections queued through the action queue are always quantized.
        case LooperActionType::QueueArrangementSection: queueArrangementSection (action.intValue, true); break;

        case LooperActionType::SetRackSlotBypass:
        case LooperActionType::ToggleRackSlotBypass:
        {
            // intValue packs strip and slot together; unpackStrip and unpackSlot take it apart.
            const int strip = unpackStrip (action.intValue);
            const int slot = unpackSlot (action.intValue);
            // Set reads floatValue against 0.5, so 1.0 bypasses and 0.0 enables. Toggle inverts
            // the slot's current bypass.
            const bool bypass = (LooperActionType) action.type == LooperActionType::SetRackSlotBypass
                                    ? action.floatValue > 0.5f
                                    : ! rackUnit.isRackSlotBypassed (strip, slot);
            rackUnit.setRackSlotBypassed (strip, slot, bypass);
            // Saves nothing for a rack whose file has not been read in this run.
            rackUnit.saveRackState (strip);
            break;
        }

        default:
            break;
    }
}
