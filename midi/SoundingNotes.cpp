/*
 * Keeps per-channel note and pedal bits from delivered three-byte messages, merges the state of
 * several inputs, and emits releases for what one input holds that no other does. releaseBytes and
 * appendReleases share the forEachRelease walk, so the size a caller reserves matches what is
 * appended.
 */
#include "midi/SoundingNotes.h"
#include "base/MidiBufferAppend.h"

namespace korvalune
{
namespace
{
// Each release is a 3-byte message plus the buffer's per-event header.
constexpr int eventBytes = 3 + midiEventHeaderBytes;

uint16_t withBit (uint16_t bits, int channel, bool on) noexcept
{
    // channel is the status nibble, 0..15, so bit 0 is channel 1.
    const auto bit = (uint16_t) (1u << channel);
    return (uint16_t) (on ? (bits | bit) : (bits & ~bit));
}

bool has (uint16_t bits, int channel) noexcept { return ((bits >> channel) & 1) != 0; }
} // namespace

void SoundingNotes::track (const juce::uint8* data, int numBytes) noexcept
{
    // Only full 3-byte messages change the state; SysEx and 2-byte messages are ignored.
    if (numBytes != 3)
        return;
    const int status = data[0] & 0xF0, channel = data[0] & 0x0F, number = data[1] & 0x7F;
    // A note-on at velocity 0 falls through to the note-off branch.
    if (status == 0x90 && data[2] != 0)
        notes[(size_t) channel].set ((size_t) number);
    else if (status == 0x80 || status == 0x90)
        notes[(size_t) channel].reset ((size_t) number);
    else if (status == 0xB0 && number == kSustainPedal)
        sustain = withBit (sustain, channel, data[2] >= 64);
    else if (status == 0xB0 && number == kSostenutoPedal)
        sostenuto = withBit (sostenuto, channel, data[2] >= 64);
    else if (status == 0xB0 && number == kSoftPedal)
        soft = withBit (soft, channel, data[2] >= 64);
    else if (status == 0xB0 && (number == 120 || number >= 123)) // all sound off, all notes off and the mode changes
        notes[(size_t) channel].reset();
    else if (status == 0xB0 && number == 121) // reset all controllers
    {
        sustain = withBit (sustain, channel, false);
        sostenuto = withBit (sostenuto, channel, false);
        soft = withBit (soft, channel, false);
    }
}

void SoundingNotes::include (const SoundingNotes& other) noexcept
{
    for (size_t c = 0; c < notes.size(); ++c)
        notes[c] |= other.notes[c];
    sustain = (uint16_t) (sustain | other.sustain);
    sostenuto = (uint16_t) (sostenuto | other.sostenuto);
    soft = (uint16_t) (soft | other.soft);
}

template <typename Visit>
void SoundingNotes::forEachRelease (const SoundingNotes& elsewhere, Visit&& visit) const noexcept
{
    for (int c = 0; c < 16; ++c)
    {
        if (has (sustain, c) && ! has (elsewhere.sustain, c))
            visit ((juce::uint8) (0xB0 | c), (juce::uint8) kSustainPedal);
        if (has (sostenuto, c) && ! has (elsewhere.sostenuto, c))
            visit ((juce::uint8) (0xB0 | c), (juce::uint8) kSostenutoPedal);
        if (has (soft, c) && ! has (elsewhere.soft, c))
            visit ((juce::uint8) (0xB0 | c), (juce::uint8) kSoftPedal);
        // Notes held elsewhere are skipped: with 60 and 64 here on channel 1 and 64 elsewhere,
        // only 60 is ended.
        const auto ending = notes[(size_t) c] & ~elsewhere.notes[(size_t) c];
        if (ending.none())
            continue;
        for (int n = 0; n < 128; ++n)
            if (ending.test ((size_t) n))
                visit ((juce::uint8) (0x80 | c), (juce::uint8) n);
    }
}

int SoundingNotes::releaseBytes (const SoundingNotes& elsewhere) const noexcept
{
    int events = 0;
    forEachRelease (elsewhere, [&events] (juce::uint8, juce::uint8) { ++events; });
    // Same walk as appendReleases: a sustain-off plus one note-off count 2 events, 2 × eventBytes.
    return events * eventBytes;
}

void SoundingNotes::appendReleases (juce::MidiBuffer& out, const SoundingNotes& elsewhere) noexcept
{
    forEachRelease (elsewhere, [&out] (juce::uint8 status, juce::uint8 number) {
        const juce::uint8 release[3] { status, number, 0 };
        appendMidiEvent (out, release, 3, 0);
    });
    *this = {};
}
} // namespace korvalune
