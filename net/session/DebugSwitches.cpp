/*
 * Forwards the aftertouch and modifier-inject switches to the MIDI unit, whose full definition the
 * header only forward-declares.
 */
#include "net/session/DebugSwitches.h"
#include "midi/MidiControl.h"

namespace korvalune
{
bool DebugSwitches::getIgnoreAftertouch() const noexcept { return midiUnit.isIgnoringAftertouch(); }
void DebugSwitches::setIgnoreAftertouch (bool on) noexcept { midiUnit.setIgnoreAftertouch (on); }
bool DebugSwitches::getDebugDisableModifierInject() const noexcept { return midiUnit.isModifierInjectEnabled(); }
void DebugSwitches::setDebugDisableModifierInject (bool injectOn) noexcept { midiUnit.setModifierInjectEnabled (injectOn); }
} // namespace korvalune
