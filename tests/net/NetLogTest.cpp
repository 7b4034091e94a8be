#include "net/NetLog.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

using namespace korvalune;

namespace
{
    juce::StringArray linesOf (const juce::String& text)
    {
        juce::StringArray lines;
        lines.addTokens (text, "\n", "");
        return lines;
    }
}

TEST (NetLog, JoinsLinesWithoutTrailingNewline)
{
    NetLog log;
    EXPECT_EQ (log.getText(), juce::String());

    log.push ("SocketIO: one");
    EXPECT_EQ (log.getText(), "SocketIO: one");

    NetLog leadingEmpty;
    leadingEmpty.push ("");
    leadingEmpty.push ("");
    leadingEmpty.push ("a");
    leadingEmpty.push ("");
    leadingEmpty.push ("b");
    EXPECT_EQ (leadingEmpty.getText(), "a\n\nb");   // only empty lines at the very beginning vanish
}

TEST (NetLog, The201stLineDropsTheFirst)
{
    // The process-wide log: whatever earlier tests left in it is pushed out by 201 new lines.
    for (int i = 1; i <= 201; ++i)
        pushNetLog ("line " + juce::String (i));

    const auto lines = linesOf (getNetLogText());
    ASSERT_EQ (lines.size(), 200);
    EXPECT_EQ (lines[0], "line 2");
    EXPECT_EQ (lines[199], "line 201");
    EXPECT_EQ (getNetLog().size(), NetLog::maxLines);
}

TEST (NetLog, ConcurrentWritersLeaveWholeLines)
{
    // 8 x 25 = 200 lines all fit: every one must arrive, whole. Then many more from the same
    // writers with a reader running: the survivors must still be whole lines.
    for (const int perThread : { 25, 2000 })
    {
        NetLog log;
        std::vector<std::thread> writers;
        std::atomic<bool> done { false };
        std::thread reader ([&] {
            while (! done.load())
                for (const auto& line : linesOf (log.getText()))
                    ASSERT_TRUE (line.startsWith ("writer ") && line.endsWith (" end")) << line;
        });

        for (int t = 0; t < 8; ++t)
            writers.emplace_back ([&log, t, perThread] {
                for (int i = 0; i < perThread; ++i)
                    log.push ("writer " + juce::String (t) + " line " + juce::String (i) + " " + juce::String::repeatedString ("x", 40) + " end");
            });
        for (auto& w : writers)
            w.join();
        done = true;
        reader.join();

        const auto lines = linesOf (log.getText());
        ASSERT_EQ (lines.size(), 200);
        std::set<juce::String> unique (lines.begin(), lines.end());
        EXPECT_EQ (unique.size(), 200u);
        for (const auto& line : lines)
            EXPECT_TRUE (line.startsWith ("writer ") && line.endsWith (" end")) << line;
    }
}
