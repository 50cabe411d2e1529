// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "soak/Invariants.h"

#include "controls/ControlTable.h"
#include "link/Messages.h"

#include <algorithm>
#include <regex>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace kolt::soak::invariants
{

namespace
{
/** Calls back with the target of every descriptor the process holds, except
    the one the listing itself uses.
*/
template<typename Visitor>
void forEachDescriptor (Visitor&& visit)
{
    DIR* listing = ::opendir ("/proc/self/fd");

    // Without a listing the visitor is never called, so both counts below come out as 0.
    if (listing == nullptr)
        return;

    // The open listing has a descriptor of its own in this directory; counting it would make every
    // result one too high.
    const auto own = ::dirfd (listing);

    while (const auto* entry = ::readdir (listing))
    {
        if (entry->d_name[0] == '.')
            continue;

        const auto descriptor = std::atoi (entry->d_name);

        if (descriptor == own)
            continue;

        // readlink writes no terminator and returns -1 on failure. The length is therefore passed
        // on explicitly, with -1 raised to 0: a descriptor whose target can't be read is still
        // visited, with an empty text, and still counted as open.
        char target[512] = {};
        const auto length =
            ::readlink ((juce::String ("/proc/self/fd/") + entry->d_name).toRawUTF8(), target, sizeof (target) - 1);
        visit (juce::String (target, static_cast<size_t> (std::max<ssize_t> (length, 0))));
    }

    ::closedir (listing);
}
} // namespace

bool isFailureText (const juce::String& text)
{
    return std::any_of (messages::failures.begin(), messages::failures.end(),
                        [&] (const char* failure) { return text == failure; });
}

bool isPollText (const juce::String& text)
{
    // Static, so the pattern is compiled once, on the first call. The whole text must match:
    // "losses 0" and "losses 10" fit, "losses 007" does not.
    static const std::regex pollText (
        "Connected / (LINE-IN ON|STOPPED) / losses (0|[1-9][0-9]*) / errors (0|[1-9][0-9]*)");
    return std::regex_match (text.toStdString(), pollText);
}

bool isSystemStatusText (const juce::String& text)
{
    return text == messages::disconnected || text == messages::connecting || text == messages::handshakeDone
           || isFailureText (text) || isPollText (text);
}

bool holdsEveryControl (const ControlMap& snapshot)
{
    // The size check rules out extra ids, the lookup missing ones.
    return snapshot.size() == controlTable.size()
           && std::all_of (controlTable.begin(), controlTable.end(),
                           [&] (const ControlInfo& control) { return snapshot.count (control.id) == 1; });
}

int countOpenDescriptors()
{
    int count = 0;
    forEachDescriptor ([&] (const juce::String&) { ++count; });
    return count;
}

int countTerminalDescriptors()
{
    int count = 0;
    forEachDescriptor (
        [&] (const juce::String& target)
        {
            // A prefix test, because Linux appends " (deleted)" to the target of a vanished port:
            // "/dev/pts/3 (deleted)" still counts.
            if (target.startsWith ("/dev/pts/") && ! target.startsWith ("/dev/pts/ptmx"))
                ++count;
        });
    return count;
}

int findLockHolder (const juce::String& path)
{
    struct stat file
    {
    };

    // A path that no longer exists gives the same 0 as a file without a lock.
    if (::stat (path.toRawUTF8(), &file) != 0)
        return 0;

    // Each line: "1: FLOCK  ADVISORY  WRITE 1234 00:1a:5 0 EOF", the file as major:minor:inode.
    const auto wanted = juce::String::toHexString (static_cast<int> (major (file.st_dev))).paddedLeft ('0', 2) + ":"
                        + juce::String::toHexString (static_cast<int> (minor (file.st_dev))).paddedLeft ('0', 2) + ":"
                        + juce::String (static_cast<juce::uint64> (file.st_ino));

    juce::StringArray lines;
    lines.addLines (juce::File ("/proc/locks").loadFileAsString());

    for (const auto& line : lines)
    {
        const auto fields = juce::StringArray::fromTokens (line, " ", "");
        juce::StringArray words;

        // Runs of spaces in the line produce empty tokens; dropping them keeps the word positions
        // fixed.
        for (const auto& field : fields)
            if (field.isNotEmpty())
                words.add (field);

        // In the example line above, words[4] is the process, 1234, and words[5] the file,
        // 00:1a:5. A waiting request has "->" as words[1], so only a lock actually held matches.
        if (words.size() >= 6 && words[1] == "FLOCK" && words[5] == wanted)
            return words[4].getIntValue();
    }

    return 0;
}

} // namespace kolt::soak::invariants
