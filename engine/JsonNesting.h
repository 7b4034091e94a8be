#pragma once
#include "engine/JuceIncludes.h"

namespace korvalune
{
// Deepest nesting of arrays and objects in JSON text, outside strings, counted until it passes
// `limit`. JUCE's JSON parser recurses once per level, so text of many opening brackets would
// exhaust the stack: callers refuse text nested deeper than they need before parsing it.
int measureJsonNesting (const juce::String& text, int limit);
} // namespace korvalune
