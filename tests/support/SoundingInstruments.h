// What instruments still have sounding after the MIDI they were given, block after block: notes, the
// sustain, sostenuto and soft pedals, and a channel's all-notes-off, all-sound-off and reset of all
// controllers.
#pragma once
#include "base/JuceIncludes.h"

#include <array>
#include <bitset>
#include <set>

namespace korvalune::test
{
class SoundingInstruments
{
public:
    void play (const juce::MidiBuffer& out)
    {
        for (const auto meta : out)
        {
            if (meta.numBytes != 3)
                continue;
            const int status = meta.data[0] & 0xF0, channel = meta.data[0] & 0x0F, number = meta.data[1];
            if (status == 0x90 && meta.data[2] > 0)
                sounding[(size_t) channel].set ((size_t) number);
            else if (status == 0x80 || status == 0x90)
                sounding[(size_t) channel].reset ((size_t) number);
            else if (status == 0xB0 && (number == 64 || number == 66 || number == 67))
                pedalDown[(size_t) channel][(size_t) (number == 64 ? 0 : number - 65)] = meta.data[2] >= 64;
            else if (status == 0xB0 && (number == 120 || number == 123))
                sounding[(size_t) channel].reset();
            else if (status == 0xB0 && number == 121)
                pedalDown[(size_t) channel] = {};
        }
    }
    // Notes as "channel/note".
    std::set<juce::String> notes() const
    {
        std::set<juce::String> out;
        for (int c = 0; c < 16; ++c)
            for (int n = 0; n < 128; ++n)
                if (sounding[(size_t) c].test ((size_t) n))
                    out.insert (juce::String (c + 1) + "/" + juce::String (n));
        return out;
    }
    // Pedals held down as "channel sustain", "channel sostenuto" and "channel soft".
    std::set<juce::String> pedals() const
    {
        std::set<juce::String> out;
        for (int c = 0; c < 16; ++c)
        {
            if (pedalDown[(size_t) c][0])
                out.insert (juce::String (c + 1) + " sustain");
            if (pedalDown[(size_t) c][1])
                out.insert (juce::String (c + 1) + " sostenuto");
            if (pedalDown[(size_t) c][2])
                out.insert (juce::String (c + 1) + " soft");
        }
        return out;
    }

private:
    std::array<std::bitset<128>, 16> sounding;
    std::array<std::array<bool, 3>, 16> pedalDown {};
};
} // namespace korvalune::test
