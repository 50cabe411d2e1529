// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "FileReplacer.h"

#if ! JUCE_WINDOWS
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kolt
{

namespace
{
/** Whether something other than a regular file stands at the path (JUCE counts a FIFO or
    a device as a file).
*/
bool holdsSomethingElse (const juce::File& target)
{
#if JUCE_WINDOWS
    return target.exists() && ! target.existsAsFile();
#else
    struct stat info
    {
    };
    return ::stat (target.getFullPathName().toRawUTF8(), &info) == 0 && ! S_ISREG (info.st_mode);
#endif
}

/** Whether the file is there and nobody may write it. Told by its permissions rather than
    by asking whether this process may write it: the superuser may write anything, and a
    file someone made read-only is still not one to replace behind their back.
*/
bool isReadOnly (const juce::File& target)
{
#if JUCE_WINDOWS
    return target.existsAsFile() && ! target.hasWriteAccess();
#else
    struct stat info
    {
    };

    if (::stat (target.getFullPathName().toRawUTF8(), &info) != 0)
        return false;

    return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0
           || ::access (target.getFullPathName().toRawUTF8(), W_OK) != 0;
#endif
}

#if ! JUCE_WINDOWS
/** The file at a path as the system finds it: the folders on the way with every link and
    ".." resolved by the system, the last name kept as it is (it may be a link itself, or not
    there yet). The path as JUCE reads it, ".." taken away by name, where the folder does not
    exist.
*/
juce::File asTheSystemFinds (const juce::String& path)
{
    const auto slash = path.lastIndexOfChar ('/');
    const auto folder = slash <= 0 ? juce::String ("/") : path.substring (0, slash);

    struct FreeOnExit
    {
        char* path;
        ~FreeOnExit() { std::free (path); }
    } resolved { ::realpath (folder.toRawUTF8(), nullptr) };

    if (resolved.path == nullptr)
        return juce::File (path);

    return juce::File (juce::String::fromUTF8 (resolved.path)).getChildFile (path.substring (slash + 1));
}
#endif
} // namespace

//==============================================================================
FileReplacer::FileReplacer (const juce::File& path)
    : target (findTarget (path))
{
}

FileReplacer::~FileReplacer() = default;

juce::File FileReplacer::findTarget (const juce::File& path)
{
    auto found = path;

    for (int hops = 0; found.isSymbolicLink(); ++hops)
    {
        if (hops == maximumLinksFollowed)
            return {};

#if JUCE_WINDOWS
        found = found.getLinkedTarget();
#else
        const auto link = found.getNativeLinkedTarget();

        if (link.isEmpty())
            return {};

        // The system reads ".." in a link from where the folders before it lead: when a folder
        // is reached through a link of its own, ".." leads up from where that link goes, not
        // back up the path as written (which is all juce::File knows).
        found = asTheSystemFinds (
            link.startsWithChar ('/') ? link : found.getParentDirectory().getFullPathName() + "/" + link);
#endif
    }

    return found;
}

//==============================================================================
juce::Result FileReplacer::replaceWith (const juce::String& text) const
{
    return replaceWith (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

juce::Result FileReplacer::replaceWith (const void* data, size_t size) const
{
    if (target == juce::File())
        return juce::Result::fail ("its symbolic links lead nowhere");

    if (target.isDirectory())
        return juce::Result::fail ("it is a folder");

    // Only a regular file is ever replaced: whatever else stands there (a FIFO, a device)
    // is someone's, not a settings file gone bad.
    if (holdsSomethingElse (target))
        return juce::Result::fail ("it is not a plain file");

    if (isReadOnly (target))
        return juce::Result::fail ("it is read-only");

    if (! target.getParentDirectory().isDirectory())
        return juce::Result::fail ("its folder does not exist");

    juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);

    {
        juce::FileOutputStream stream (temporary.getFile());

        if (! stream.openedOk())
            return juce::Result::fail ("its folder is not writable");

        const auto written = stream.write (data, size);

        // The flush hands the bytes to the system and waits for them to reach the disk
        // (fsync): the rename below must never put a file in place whose content is not there.
        stream.flush();

        if (stream.getStatus().failed())
            return juce::Result::fail ("it could not be written whole (" + stream.getStatus().getErrorMessage() + ")");

        // The stream tells only of a write that failed outright; one the system cut short
        // (a full disk, a file size limit) shows in the length of what is there.
        if (! written || temporary.getFile().getSize() != static_cast<juce::int64> (size))
            return juce::Result::fail ("it could not be written whole (the disk took only part of it)");
    }

#if ! JUCE_WINDOWS
    // The new file takes the old one's permissions: a file someone keeps private stays so.
    struct stat old
    {
    };

    if (::stat (target.getFullPathName().toRawUTF8(), &old) == 0)
        ::chmod (temporary.getFile().getFullPathName().toRawUTF8(), old.st_mode & 07777);
#endif

    if (! temporary.overwriteTargetFileWithTemporary())
        return juce::Result::fail ("it cannot be replaced");

    return juce::Result::ok();
}

} // namespace kolt
