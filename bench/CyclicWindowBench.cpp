// The cyclic window's work on the message thread for a big room and a long song: 8 players, a 512-bar
// cycle, a preset laid out over 4,096 bars, every player's 512 parts seen with their overviews.
//  - CyclicContent::refresh against its 83 ms tick (12 Hz), beside the same refresh when the preset
//    infos are rebuilt on every call instead of once per preset list;
//  - CyclicSongView::paint of a viewport-sized clip, beside painting the whole view.
// Times are the thread's CPU time, so a busy shared machine's waits for a core do not count.
#include "bench/BenchFailure.h"
#include "bench/BenchTiming.h"
#include "bench/BenchProcessor.h"
#include "ui/CyclicWindow.h"
#include <benchmark/benchmark.h>


using namespace korvalune;

namespace
{
// The 12 Hz refresh tick, about 83.3 ms; refresh times are reported as a fraction of it and
// checked against 3% of it.
constexpr double tickSeconds = 1.0 / 12.0;
constexpr int players = 8;
constexpr int cycleBars = 512;
constexpr int layoutBars = 4096;

// Builds one preset whose form exactly fills layoutBars: 16 parts of 8 bars repeated 32 times is
// 16 × 8 × 32 = 4,096 bars, over a 512-bar cycle.
CyclicPreset bigPreset()
{
    CyclicPreset p;
    p.id = "big";
    p.name = "Long Form";
    p.bars = 512;
    p.sectionBars = 8;
    p.totalBars = layoutBars;
    const char* lines[] = { "Cmaj7 G/B", "Am7 F", "Dm7 G7", "Em7 A7", "Fmaj7 E7", "Bb13 A7#9", "C _", "G7sus4 G7" };
    for (int part = 0; part < 16; ++part)
    {
        CyclicPresetPart form;
        form.part = "Part " + juce::String (part + 1);
        form.bars = 8;
        form.repeats = 32;
        for (int bar = 0; bar < 8; ++bar)
            form.barChords.push_back (lines[(bar + part) % 8]);
        p.structure.push_back (form);
    }
    return p;
}

// Stands in for the editor's engine. Getters return fixed values or the members the rig fills, and
// setters write back into those members, so refresh and paint read a large, stable room with no
// live session behind it.
struct BenchEngine : EditorEngine
{
    using EditorEngine::EditorEngine;

    std::shared_ptr<const std::vector<CyclicPreset>> list;
    bool rebuildInfos = false;
    std::vector<CyclicParticipant> participants;
    std::vector<uint32_t> order;
    std::vector<int32_t> offsets;
    std::unordered_map<uint32_t, uint32_t> colours;
    std::vector<PartStatus> status;

    std::shared_ptr<const std::vector<CyclicPreset>> getCyclicPresetList() override { return list; }
    // With rebuildInfos set, every call builds a fresh info vector from list, one entry per
    // preset. This is the uncached cost the refresh benchmark compares against. list must be set
    // before the first call.
    std::shared_ptr<const std::vector<CyclicPresetInfo>> getCyclicPresetInfos() override
    {
        if (! rebuildInfos)
            return EditorEngine::getCyclicPresetInfos();
        auto infos = std::make_shared<std::vector<CyclicPresetInfo>>();
        for (const auto& preset : *list)
            infos->push_back (makeCyclicPresetInfo (preset));
        return infos;
    }
    juce::String getCyclicPresetId() override { return "big"; }
    bool selectCyclicPreset (const juce::String&, bool) override { return false; }
    int getCyclicCycleBars() override { return cycleBars; }
    int getCyclicSectionBars() override { return 8; }
    int getCyclicChunkBars() override { return 1; }
    void setCyclicChunkBars (int) override {}
    std::vector<juce::String> getCyclicChords() override { return {}; }
    std::vector<CyclicParticipant> getCyclicParticipants() override { return participants; }
    std::vector<uint32_t> getCyclicOrder() override { return order; }
    void setCyclicOrder (const std::vector<uint32_t>& ids) override { order = ids; }
    std::vector<int32_t> getCyclicOffsets() override { return offsets; }
    // position indexes offsets directly, so it must be below its size, which is players after the
    // rig's setup.
    void setCyclicOffset (int position, int32_t bars) override { offsets[(size_t) position] = bars; }
    std::unordered_map<uint32_t, uint32_t> getCyclicSlotSnapshot() override { return colours; }
    void setCyclicSlots (const std::vector<std::pair<uint32_t, uint32_t>>& c) override
    {
        // Merges into the map: ids already present get the new colour, and other ids keep theirs.
        for (const auto& [id, colour] : c)
            colours[id] = colour;
    }
    std::vector<PartStatus> getPartStatusSnapshot() override { return status; } // a copy, as the processor makes
    DisplayPosition getDisplayPosition() override { return { 2, 301, true, 0.5, 4 }; }
    double getTempo() override { return 120.0; }
    int getBeatsPerBar() override { return 4; }
};

class WindowRig
{
public:
    // Fills the engine before CyclicContent is made, so its first refresh already sees 8 players.
    // Players have ids 1000 to 8000, with the boolean set only for the first. Their offsets are 0,
    // 64, … 448 across the 512-bar cycle. Each player has 512 current and seen parts, each with a
    // 48-point overview.
    WindowRig()
    {
        engine = std::make_unique<BenchEngine> (processor.proc());
        // Copies the processor's preset list, so appending the big preset leaves the processor's
        // own list unchanged.
        auto presets = std::make_shared<std::vector<CyclicPreset>> (*processor.proc().cyclicSession().getCyclicPresets());
        presets->push_back (bigPreset());
        engine->list = presets;
        for (uint32_t id = 1; id <= (uint32_t) players; ++id)
        {
            engine->participants.push_back ({ id * 1000, "Player " + juce::String (id), id == 1 });
            engine->order.push_back (id * 1000);
            engine->offsets.push_back ((int32_t) (id - 1) * 64);
            PartStatus row;
            row.senderId = id * 1000;
            row.loopId = 3;
            row.partCount = cycleBars;
            for (int part = 0; part < cycleBars; ++part)
            {
                row.currentParts.push_back (part);
                row.seenParts.push_back (part);
                std::vector<float> overview (48);
                for (size_t k = 0; k < overview.size(); ++k)
                    overview[k] = 0.5f + 0.4f * std::sin ((float) (part * 48 + (int) k) * 0.3f);
                row.overviews.push_back (std::move (overview));
            }
            engine->status.push_back (std::move (row));
        }
        content = std::make_unique<CyclicContent> (*engine, colours);
        // The timer is stopped so refresh runs only when the benchmark calls it.
        content->stopTimer();
        content->setSize (1200, 720);
        content->refresh();
    }

    ~WindowRig()
    {
        // The content is released before the engine it was built on.
        content.reset();
        engine.reset();
    }

    BenchEngine& getEngine() { return *engine; }
    CyclicContent& getContent() { return *content; }

private:
    bench::BenchProcessor processor { "korvalune-cyclic-window-bench-home" };
    EditorColours colours;
    std::unique_ptr<BenchEngine> engine;
    std::unique_ptr<CyclicContent> content;
};

// Mean thread CPU seconds per refresh over calls back-to-back calls; calls must be at least 1.
double secondsPerRefresh (WindowRig& rig, int calls)
{
    const double start = bench::threadCpuSeconds();
    for (int i = 0; i < calls; ++i)
        rig.getContent().refresh();
    return (bench::threadCpuSeconds() - start) / calls;
}

// Each round times 4 refreshes with cached infos and 1 that rebuilds them. The two means are then
// averaged over the rounds, so the ratio compares per-refresh costs.
void BM_CyclicContentRefresh (benchmark::State& state)
{
    WindowRig rig;
    double cached = 0.0, rebuilt = 0.0;
    int rounds = 0;
    for (auto _ : state)
    {
        rig.getEngine().rebuildInfos = false;
        cached += secondsPerRefresh (rig, 4);
        rig.getEngine().rebuildInfos = true;
        rebuilt += secondsPerRefresh (rig, 1);
        ++rounds;
    }
    cached /= rounds;
    rebuilt /= rounds;
    state.counters["refresh_ms"] = cached * 1000.0;
    state.counters["tick_fraction"] = cached / tickSeconds;
    state.counters["rebuilding_infos_ms"] = rebuilt * 1000.0;
    state.counters["rebuilding_to_cached_ratio"] = rebuilt / cached;
    // 3% of the 83.3 ms tick is 2.5 ms per cached refresh.
    if (cached / tickSeconds > 0.03)
        bench::failBenchmark (state, "BM_CyclicContentRefresh",
                              "a refresh takes " + std::to_string (cached * 1000.0) + " ms, over 3% of its 83 ms tick");
}
BENCHMARK (BM_CyclicContentRefresh)->Unit (benchmark::kMillisecond)->Iterations (20);

// Paints the song view with the clip of a viewport scrolled to the middle of the song, or (whole) the
// entire view squeezed into the same image, so every row is drawn.
double secondsPerPaint (CyclicSongView& view, juce::Image& image, bool whole)
{
    const double start = bench::threadCpuSeconds();
    {
        // The Graphics lives in an inner scope, so its destruction finishes before the end time is
        // read.
        juce::Graphics g (image);
        if (whole)
        {
            // Scales vertically by image height over view height, so the whole view fits into the
            // viewport-sized image and every row is drawn.
            g.addTransform (juce::AffineTransform::scale (1.0f, (float) image.getHeight() / (float) view.getHeight()));
        }
        else
        {
            // Shifts the drawing up by half the view height and clips to one image height from
            // there. The image then holds the slice starting at the view's middle.
            const int top = view.getHeight() / 2;
            g.setOrigin ({ 0, -top });
            g.reduceClipRegion ({ 0, top, view.getWidth(), image.getHeight() });
        }
        view.paintEntireComponent (g, false);
    }
    return bench::threadCpuSeconds() - start;
}

void BM_CyclicSongViewPaint (benchmark::State& state)
{
    WindowRig rig;
    auto& view = rig.getContent().getSongView();
    const auto& viewport = rig.getContent().getViewport();
    // The image is the view's width by the viewport's visible height, cleared, and reused for
    // every paint.
    juce::Image image (juce::Image::RGB, view.getWidth(), viewport.getViewHeight(), true);
    secondsPerPaint (view, image, false); // chord widths are measured once, on the first paint
    double clipped = 0.0, whole = 0.0;
    int rounds = 0;
    for (auto _ : state)
    {
        clipped += secondsPerPaint (view, image, false);
        whole += secondsPerPaint (view, image, true);
        ++rounds;
    }
    clipped /= rounds;
    whole /= rounds;
    state.counters["clip_paint_ms"] = clipped * 1000.0;
    state.counters["whole_view_paint_ms"] = whole * 1000.0;
    state.counters["whole_to_clip_ratio"] = whole / clipped;
    // Reported so the whole-to-clip ratio can be read against how much taller the view is than the
    // image.
    state.counters["view_height_px"] = view.getHeight();
    // An absolute limit: a clipped paint over 3 ms fails the benchmark.
    if (clipped > 0.003)
        bench::failBenchmark (state, "BM_CyclicSongViewPaint",
                              "painting a viewport's clip takes " + std::to_string (clipped * 1000.0) + " ms, over 3 ms");
}
BENCHMARK (BM_CyclicSongViewPaint)->Unit (benchmark::kMillisecond)->Iterations (10);
} // namespace
