// The whole processor as the benchmarks drive it: a fresh HOME of its own (its logs and settings go
// there), no identity or LED threads, its timer stopped (the benchmark calls timerCallback where the
// message thread would) and, unless asked otherwise, a watchdog clock that never advances, so a slow
// block on a loaded machine does not trip it.
#pragma once
#include "bench/BenchLoops.h"
#include "base/HostServices.h"
#include "app/RaduzOruvAdiduzProcessor.h"

#include <cstdlib>
#include <memory>

namespace korvalune::bench
{
class BenchProcessor
{
public:
    enum class WatchdogClock { Held, Real };

    explicit BenchProcessor (const juce::String& homeName, WatchdogClock clock = WatchdogClock::Held)
    {
        home = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (homeName);
        home.deleteRecursively();
        home.createDirectory();
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        HostServices::commandLineTokens() = [] { return juce::StringArray { "--no-identity", "--no-leds" }; };
        processor = std::make_unique<RaduzOruvAdiduzProcessor>();
        processor->stopTimer();
        if (clock == WatchdogClock::Held)
            processor->audioWatchdog().setWatchdogClockForTesting ([] { return 1000.0; });
    }

    ~BenchProcessor()
    {
        processor->releaseResources();
        processor.reset();
        home.deleteRecursively();
    }

    BenchProcessor (const BenchProcessor&) = delete;
    BenchProcessor& operator= (const BenchProcessor&) = delete;

    void prepare (double rate, int blockFrames)
    {
        processor->setRateAndBufferSizeDetails (rate, blockFrames);
        processor->prepareToPlay (rate, blockFrames);
    }

    // `count` mixer strips, each taking its input and sending it to the loop.
    void useLoopingStrips (int count)
    {
        auto& strips = processor->mixerStripBank();
        while (strips.count() > count)
            processor->removeMixerStrip();
        while (strips.count() < count)
            processor->addMixerStrip();
        for (unsigned int s = 0; s < (unsigned int) count; ++s)
        {
            strips.setStripInputEnabled (s, true);
            strips.setStripSendLoop (s, true);
        }
    }

    // `peers` other players' complete loops (makePeerLoop), published, and the cyclic order of the own
    // sender id and theirs. The own id must exist already.
    void publishPeerLoops (int peers, int bars, int64_t samplesPerBar)
    {
        auto& p = *processor;
        std::vector<uint32_t> order { p.roster().getSenderId() };
        auto& map = p.remoteLoops().edit();
        for (uint32_t peer = 1; peer <= (uint32_t) peers; ++peer)
        {
            auto loop = makePeerLoop (peer, bars, samplesPerBar, 1);
            order.push_back (loop.senderId);
            map[loop.senderId] = std::move (loop);
        }
        p.remoteLoops().publish();
        p.cyclicSession().setCyclicOrder (order);
    }

    RaduzOruvAdiduzProcessor& proc() { return *processor; }

private:
    juce::File home;
    std::unique_ptr<RaduzOruvAdiduzProcessor> processor;
};
} // namespace korvalune::bench
