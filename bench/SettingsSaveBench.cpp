/*
 * Times three settings-saving costs: turning the default identity record into text alone, the full
 * save into a fresh temporary folder, and JUCE's replaceWithText of the same text as the floor
 * under that save. The two save benchmarks time each save with JUCE's high-resolution millisecond
 * counter, add up the seconds and pass the total to reportBudget. Each save benchmark owns a
 * BenchFolder, which creates its folder on construction and deletes it, with everything inside,
 * when the benchmark function returns.
 */
#include "settings/IdentitySettings.h"
#include "settings/SettingsFile.h"
#include <benchmark/benchmark.h>

// One save of a default settings file as the message thread does it: the record turned into text, the
// old file copied to the backup, the new text written through a temporary file, flushed to disk and
// renamed. Budget: 5 ms per save. The baseline is JUCE's plain replace-with-text of the same text.

namespace
{
constexpr double saveBudgetMs = 5.0;

struct BenchFolder
{
    // The random 64-bit hex suffix gives each instance its own folder, so a run never starts from
    // a file that an earlier run left behind.
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("korvalune-bench-settings-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    BenchFolder() { folder.createDirectory(); }
    ~BenchFolder() { folder.deleteRecursively(); }
};

// The fixed values give every benchmark the same record, and so the same text length.
korvalune::IdentitySettings defaultRecord()
{
    korvalune::IdentitySettings s;
    s.identity.clientId = "0123456789abcdef0123456789abcdef";
    s.identity.nickname = "Player-0123";
    return s;
}

void reportBudget (benchmark::State& state, double secondsTotal)
{
    // Example: 200 saves totalling 0.4 s give 400 / 200 = 2 ms per save, and a budget_ratio of 2 /
    // 5 = 0.4.
    const double msPerSave = secondsTotal * 1000.0 / (double) state.iterations();
    state.counters["ms_per_save"] = msPerSave;
    state.counters["budget_ratio"] = msPerSave / saveBudgetMs;
}

void BM_SettingsSerialiseDefault (benchmark::State& state)
{
    const auto record = defaultRecord();
    size_t bytes = 0;
    for (auto _ : state)
    {
        auto text = korvalune::identitySettingsToJsonText (record);
        bytes = (size_t) text.getNumBytesAsUTF8();
        benchmark::DoNotOptimize (text);
    }
    // All iterations serialise the same record, so the last length stands for every one of them.
    state.counters["file_bytes"] = (double) bytes;
}
BENCHMARK (BM_SettingsSerialiseDefault)->Unit (benchmark::kMicrosecond);

void BM_SettingsSaveDefault (benchmark::State& state)
{
    BenchFolder temp;
    const auto file = temp.folder.getChildFile ("client_identity.json");
    const auto record = defaultRecord();
    // Writes the file once before timing, so the first timed backupSettingsFile already has a file
    // to copy, like every later iteration.
    korvalune::writeSettingsText (file, korvalune::identitySettingsToJsonText (record));
    double total = 0.0;
    for (auto _ : state)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const auto text = korvalune::identitySettingsToJsonText (record);
        korvalune::backupSettingsFile (file);
        const bool ok = korvalune::writeSettingsText (file, text);
        total += (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        if (! ok)
            state.SkipWithError ("save failed");
    }
    reportBudget (state, total);
}
BENCHMARK (BM_SettingsSaveDefault)->Unit (benchmark::kMillisecond);

void BM_SettingsSaveBaselineReplaceWithText (benchmark::State& state)
{
    BenchFolder temp;
    const auto file = temp.folder.getChildFile ("client_identity.json");
    const auto text = korvalune::identitySettingsToJsonText (defaultRecord());
    double total = 0.0;
    for (auto _ : state)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        // Writes 8-bit text with no byte-order header and \r\n line endings, and makes no backup.
        file.replaceWithText (text, false, false, "\r\n");
        total += (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
    }
    reportBudget (state, total);
}
BENCHMARK (BM_SettingsSaveBaselineReplaceWithText)->Unit (benchmark::kMillisecond);
} // namespace
