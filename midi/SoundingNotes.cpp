#include "midi/SoundingNotes.h"
#include "base/MidiBufferAppend.h"

namespace korvalune
{
namespace
{
constexpr int eventBytes = 3 + midiEventHeaderBytes;
constexpr int sustainPedal = 64;
} // namespace

void SoundingNotes::track (const juce::uint8* data, int numBytes) noexcept
{
    if (numBytes != 3)
        return;
    const int status = data[0] & 0xF0, channel = data[0] & 0x0F, number = data[1] & 0x7F;
    if (status == 0x90 && data[2] != 0)
        notes[(size_t) channel].set ((size_t) number);
    else if (status == 0x80 || status == 0x90)
        notes[(size_t) channel].reset ((size_t) number);
    else if (status == 0xB0 && number == sustainPedal)
    {
        const auto bit = (uint16_t) (1u << channel);
        pedals = (uint16_t) (data[2] >= 64 ? (pedals | bit) : (pedals & ~bit));
    }
}

int SoundingNotes::releaseBytes (uint16_t skip) const noexcept
{
    int events = 0;
    for (int c = 0; c < 16; ++c)
        if ((skip & (1u << c)) == 0)
            events += (int) notes[(size_t) c].count() + ((pedals >> c) & 1);
    return events * eventBytes;
}

void SoundingNotes::appendReleases (juce::MidiBuffer& out, uint16_t skip) noexcept
{
    for (int c = 0; c < 16; ++c)
    {
        if ((skip & (1u << c)) != 0)
            continue;
        if (((pedals >> c) & 1) != 0)
        {
            const juce::uint8 off[3] { (juce::uint8) (0xB0 | c), (juce::uint8) sustainPedal, 0 };
            appendMidiEvent (out, off, 3, 0);
        }
        for (int n = 0; n < 128; ++n)
            if (notes[(size_t) c].test ((size_t) n))
            {
                const juce::uint8 off[3] { (juce::uint8) (0x80 | c), (juce::uint8) n, 0 };
                appendMidiEvent (out, off, 3, 0);
            }
    }
    *this = {};
}
} // namespace korvalune
