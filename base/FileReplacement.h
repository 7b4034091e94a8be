#pragma once
#include "base/JuceIncludes.h"

#include <functional>

namespace korvalune
{
// Writes a new file content through a temporary sibling: the body writes, the stream is flushed to disk
// and checked, the size compared, and only then is the temporary file renamed over the target. On any
// failure the target is left as it was and the temporary file removed.
bool replaceFileAtomically (const juce::File& target, const std::function<bool (juce::OutputStream&)>& writeBody);

// Removes temporary files that an interrupted replacement of `target` left beside it.
void removeStaleTemporaries (const juce::File& target);

// Copies a file to `destination` through replaceFileAtomically.
bool copyThroughTemporary (const juce::File& source, const juce::File& destination);

// Keeps a file that could not be read under a name that saves never touch
// ("client_identity.unreadable-<date>.json", a rack file's ".xml" likewise). Nothing is copied when a kept file with the same content
// exists already. Returns the kept file, or an empty File when nothing was copied.
juce::File keepUnreadableFile (const juce::File& file, bool& alreadyKept);
} // namespace korvalune
