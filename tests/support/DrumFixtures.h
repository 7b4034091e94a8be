#pragma once
// Drum library fixtures: written once per test binary into a temporary folder removed at exit, and the
// seam through which the processor looks for its library.
#include "engine/DrumLibrary.h"
#include "DrumLibraryWriter.h"

#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>

namespace korvalune::test
{
// The folder holding "Rizuvod Evadare" for this name, written on first use.
inline juce::File drumFixtureParent (const std::string& name, const drumlib::Description& description,
                                     const drumlib::Faults& faults = {})
{
    struct Store
    {
        juce::TemporaryFile root { "drum_fixtures" };
        std::map<std::string, juce::File> written;
        ~Store() { root.getFile().deleteRecursively(); }
    };
    static Store store;
    auto& entry = store.written[name];
    if (entry == juce::File())
    {
        entry = store.root.getFile().getChildFile (name);
        entry.createDirectory();
        if (drumlib::writeLibrary (entry.getFullPathName().toStdString(), description, faults).empty())
            ADD_FAILURE() << "could not write the drum fixture " << name;
    }
    return entry;
}

inline juce::File drumFixture (const std::string& name, const drumlib::Description& description,
                               const drumlib::Faults& faults = {})
{
    return drumFixtureParent (name, description, faults).getChildFile (drumlib::folderName);
}

// The library loaded from a fixture, once per binary.
inline std::shared_ptr<DrumPatternLibrary> loadedDrumFixture (const std::string& name, const drumlib::Description& description)
{
    static std::map<std::string, std::shared_ptr<DrumPatternLibrary>> loaded;
    auto& lib = loaded[name];
    if (lib == nullptr)
    {
        lib = std::make_shared<DrumPatternLibrary>();
        juce::String error;
        if (! loadDrumLibrary (*lib, drumFixture (name, description), &error))
            ADD_FAILURE() << error;
    }
    return lib;
}

// Marker patterns: every pattern plays its own note (30 + its index) on each of the 8 beats, at 96 ticks
// per beat. Style "Kit" has 22 grooves (20 and 21 are the fills of 0 and 1; 0 and 1 have two patterns,
// 20 one, 21 two); style "Solo" has two grooves and no fills.
inline drumlib::Description markerLibrary()
{
    drumlib::Description d;
    int index = 0;
    auto add = [&] (const std::string& style, const std::string& groove, const std::string& pattern) {
        drumlib::Entry e;
        e.index = index;
        e.style = style;
        e.groove = groove;
        e.pattern = pattern;
        e.division = 96;
        for (int beat = 0; beat < 8; ++beat)
            e.events.push_back ({ beat * 96, 0x99, 30 + index, 100 });
        d.entries.push_back (e);
        ++index;
    };
    for (int g = 0; g < 22; ++g)
    {
        const std::string name = g < 20 ? "Groove " + std::to_string (g) : "Fill " + std::to_string (g - 20);
        add ("Kit", name, "P0");
        if (g == 0 || g == 1 || g == 21)
            add ("Kit", name, "P1");
    }
    add ("Solo", "Only", "P0");
    add ("Solo", "Second", "P0");
    return d;
}

inline int markerNote (const std::string& style, int groove, int pattern)
{
    const auto d = markerLibrary();
    int g = -1;
    std::string lastGroove;
    for (const auto& e : d.entries)
    {
        if (e.style != style)
            continue;
        if (e.groove != lastGroove)
        {
            ++g;
            lastGroove = e.groove;
        }
        if (g == groove && e.pattern == "P" + std::to_string (pattern))
            return 30 + e.index;
    }
    return -1;
}

// Points the library search at the given folders while it lives.
class ScopedDrumLibraryFolders
{
public:
    explicit ScopedDrumLibraryFolders (std::vector<juce::File> folders) : previous (drumLibraryStartFolders())
    {
        drumLibraryStartFolders() = [folders] { return folders; };
    }
    ~ScopedDrumLibraryFolders() { drumLibraryStartFolders() = previous; }

private:
    std::function<std::vector<juce::File>()> previous;
};
} // namespace korvalune::test
