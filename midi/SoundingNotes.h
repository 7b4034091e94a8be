#pragma once
#include "base/JuceIncludes.h"

#include <array>
#include <bitset>
#include <cstdint>

namespace korvalune
{
// The pedals a keyboard holds down, by controller number.
inline constexpr int kSustainPedal = 64, kSostenutoPedal = 66, kSoftPedal = 67;

// What one input has sounding in the instruments: the notes it started and has not ended, and the
// channels whose sustain, sostenuto or soft pedal it holds down. Its own all-notes-off and all-sound-off
// end its notes on their channel, and its reset of all controllers lifts its pedals there, as they do
// in the instruments: otherwise what they ended would still count as held. Kept by the audio thread from the messages
// it delivers, so that a switch of the input's keyboard split can end them: after the switch the
// input's note-offs and pedal releases would come in the other form (split or unsplit), so its router
// lets those of keys and pedals held across the switch end nothing more. No allocation.
class SoundingNotes
{
public:
    // A message delivered to the instruments.
    void track (const juce::uint8* data, int numBytes) noexcept;

    // Adds what `other` has sounding and held down to this.
    void include (const SoundingNotes& other) noexcept;

    // Bytes that appendReleases adds (as juce::MidiBuffer stores them) with the same argument.
    int releaseBytes (const SoundingNotes& heldElsewhere) const noexcept;
    // At position 0, for each channel: sustain off, sostenuto off, soft off, then a note-off (velocity 0) for
    // each sounding note; then forgets everything. What `heldElsewhere` has (other inputs hold it, and
    // their own releases end it) is left out. The caller has made room for releaseBytes.
    void appendReleases (juce::MidiBuffer& out, const SoundingNotes& heldElsewhere) noexcept;

private:
    template <typename Visit>
    void forEachRelease (const SoundingNotes& heldElsewhere, Visit&& visit) const noexcept;

    std::array<std::bitset<128>, 16> notes;
    uint16_t sustain = 0, sostenuto = 0, soft = 0; // bit c - 1: held down on channel c
};
} // namespace korvalune
