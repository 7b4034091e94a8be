/*
 * Replaces files by writing a hidden temporary sibling and renaming it over the target, so the
 * target holds either its old content or the complete new one. removeStaleTemporaries deletes
 * leftovers by the same name pattern. copyThroughTemporary feeds a source file through that
 * replacement. keepUnreadableFile uses that copy to set a file aside under a timestamped name,
 * unless an identical copy already exists.
 */
#include "base/FileReplacement.h"

#include <filesystem>

namespace korvalune
{
bool replaceFileAtomically (const juce::File& target, const std::function<bool (juce::OutputStream&)>& writeBody)
{
    const auto folder = target.getParentDirectory();
    if (! folder.isDirectory())
        return false;
    // The leading dot and ".tmp-" infix form the pattern removeStaleTemporaries deletes; the
    // random hex suffix and getNonexistentChildFile keep simultaneous replacements of one target
    // apart.
    const auto temp = folder.getNonexistentChildFile ("." + target.getFileName() + ".tmp-"
                                                          + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()),
                                                      "", false);
    bool ok = false;
    int64_t written = -1;
    {
        juce::FileOutputStream out (temp);
        if (out.openedOk())
        {
            // Rewinding and truncating make the body start on an empty file; if either fails,
            // writeBody is never called.
            ok = out.setPosition (0) && out.truncate().wasOk() && writeBody (out);
            out.flush(); // flushes to disk; a failure shows in the status
            ok = ok && out.getStatus().wasOk();
            // Taken inside the block, before the stream is destroyed and closes the file, so the
            // size check and rename below see a closed file.
            written = out.getPosition();
        }
    }
    // A short write on a full disk is not always reported by the stream: compare what reached the file.
    ok = ok && temp.existsAsFile() && temp.getSize() == written;
    if (ok)
    {
        std::error_code ec;
        // Temporary and target share a folder, so this stays on one file system and an existing
        // target is replaced in one step.
        std::filesystem::rename (temp.getFullPathName().toStdString(), target.getFullPathName().toStdString(), ec);
        ok = ! ec;
    }
    if (! ok)
        temp.deleteFile();
    return ok;
}

void removeStaleTemporaries (const juce::File& target)
{
    const auto folder = target.getParentDirectory();
    if (! folder.isDirectory())
        return;
    for (const auto& leftover : folder.findChildFiles (juce::File::findFiles, false,
                                                       "." + target.getFileName() + ".tmp-*"))
        leftover.deleteFile();
}

bool copyThroughTemporary (const juce::File& source, const juce::File& destination)
{
    return replaceFileAtomically (destination, [&source] (juce::OutputStream& out) {
        juce::FileInputStream in (source);
        if (! in.openedOk())
            return false;
        const auto expected = in.getTotalLength();
        // A length of -1 reads to the end of the source; a byte count different from the source's
        // length counts as failure.
        return out.writeFromInputStream (in, -1) == expected;
    });
}

juce::File keepUnreadableFile (const juce::File& file, bool& alreadyKept)
{
    alreadyKept = false;
    if (! file.existsAsFile())
        return {};
    const auto folder = file.getParentDirectory();
    const auto stem = file.getFileNameWithoutExtension() + ".unreadable-";
    for (const auto& kept : folder.findChildFiles (juce::File::findFiles, false, stem + "*"))
    {
        if (kept.hasIdenticalContentTo (file))
        {
            alreadyKept = true;
            return kept;
        }
    }
    // If two files are kept within the same second, getNonexistentChildFile gives the second one a
    // distinct name.
    const auto name = stem + juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S");
    const auto destination = folder.getNonexistentChildFile (name, file.getFileExtension(), false);
    return copyThroughTemporary (file, destination) ? destination : juce::File();
}
} // namespace korvalune
