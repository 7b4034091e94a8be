#include "engine/JsonNesting.h"

namespace korvalune
{
int measureJsonNesting (const juce::String& text, int limit)
{
    int depth = 0, deepest = 0;
    bool escaped = false;
    juce::juce_wchar quote = 0; // the quote of the text being read, 0 outside texts
    // Read as the parser reads: getAndAdvance never steps over the terminating zero, even after a
    // lead byte whose continuation bytes are missing (operator++ would).
    for (auto p = text.getCharPointer();;)
    {
        const auto c = p.getAndAdvance();
        if (c == 0)
            break;
        if (quote != 0)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == quote)
                quote = 0;
            continue;
        }
        // JUCE's parser also takes texts in single quotes; a double quote inside one must not hide
        // the brackets that follow it.
        if (c == '"' || c == '\'')
            quote = c;
        else if (c == '[' || c == '{')
        {
            deepest = juce::jmax (deepest, ++depth);
            if (deepest > limit)
                return deepest;
        }
        else if ((c == ']' || c == '}') && depth > 0)
            --depth;
    }
    return deepest;
}
} // namespace korvalune
