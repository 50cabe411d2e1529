// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include <juce_core/juce_core.h>

namespace kolt
{

/**
    Replaces a file a person keeps (a settings file) whole, and only when the whole
    new content is on the disk.

    The content goes to a temporary file beside the target, is flushed to the disk
    (fsync), checked to be all there, and then renamed over the target: a reader
    finds the old file or the new one, never half of one, and a write that fails
    half way (a full disk, a file size limit) leaves the old file as it was.

    The file stays what a person made it: a symbolic link stays one and the file
    it leads to is written (each hop resolved as the system does); the new file
    takes the old one's permissions; a read-only file, a folder, or something
    other than a regular file (a FIFO, a device) is refused, not replaced. The
    folder is never made here.

    Only juce_core is needed; nothing here throws.
*/
class FileReplacer
{
public:
    /** Prepares to replace the file at a path; finds where its links lead at once. */
    explicit FileReplacer (const juce::File& path);

    ~FileReplacer();

    /** The file a replacement writes: the path, or where its symbolic links lead. File()
        when the links lead nowhere or go round in a circle.
    */
    juce::File getTarget() const { return target; }

    /** Replaces the target with these bytes. On failure the result says why, in a phrase
        for people ("it is read-only", "its folder does not exist"), and the target is
        as it was.
    */
    juce::Result replaceWith (const void* data, size_t size) const;

    /** Replaces the target with the text, in UTF-8. */
    juce::Result replaceWith (const juce::String& text) const;

    /** How many symbolic links in a row are followed to the target, as the system does. */
    static constexpr int maximumLinksFollowed = 32;

private:
    static juce::File findTarget (const juce::File& path);

    const juce::File target;

    JUCE_DECLARE_NON_COPYABLE (FileReplacer)
};

} // namespace kolt
