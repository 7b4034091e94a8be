#pragma once
#include "base/JuceIncludes.h"

#include <array>
#include <bitset>
#include <cstdint>

namespace korvalune
{
// What one input has sounding in the instruments: the notes it started and has not ended, and the
// channels whose sustain pedal it holds down. Kept by the audio thread from the messages it delivers,
// so that a switch of the input's keyboard split can end them: after the switch the input's note-offs
// and pedal releases come in the other form (split or unsplit) and would miss them. No allocation.
class SoundingNotes
{
public:
    // A message delivered to the instruments.
    void track (const juce::uint8* data, int numBytes) noexcept;

    // Bytes that appendReleases adds (as juce::MidiBuffer stores them), channels in `skipChannels`
    // (bit c - 1 for channel c) left out.
    int releaseBytes (uint16_t skipChannels) const noexcept;
    // Sustain off on each channel with the pedal down, then a note-off (velocity 0) for each sounding
    // note, at position 0, channels in `skipChannels` left out (the caller ends those itself); then
    // forgets everything. The caller has made room for releaseBytes.
    void appendReleases (juce::MidiBuffer& out, uint16_t skipChannels) noexcept;

private:
    std::array<std::bitset<128>, 16> notes;
    uint16_t pedals = 0;
};
} // namespace korvalune
