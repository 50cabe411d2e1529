// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include <juce_core/juce_core.h>

#include <sys/inotify.h>
#include <unistd.h>

namespace kolt::test
{

/** Counts the opens of one path through inotify, without opening it itself: how a
    test sees that a refused opener never touched a held device (on a real port,
    every open raises DTR and RTS on the holder's line).
*/
class OpenWatch
{
public:
    explicit OpenWatch (const juce::String& path)
        : fd (::inotify_init1 (IN_NONBLOCK | IN_CLOEXEC))
    {
        if (fd >= 0 && ::inotify_add_watch (fd, path.toRawUTF8(), IN_OPEN) < 0)
        {
            ::close (fd);
            fd = -1;
        }
    }

    ~OpenWatch()
    {
        if (fd >= 0)
            ::close (fd);
    }

    bool isWatching() const { return fd >= 0; }

    /** The opens seen since the last call. */
    int takeOpens()
    {
        alignas (inotify_event) char buffer[4096];
        int opens = 0;

        for (;;)
        {
            const auto count = ::read (fd, buffer, sizeof (buffer));

            if (count <= 0)
                return opens;

            for (ssize_t at = 0; at < count;)
            {
                const auto* event = reinterpret_cast<const inotify_event*> (buffer + at);
                opens += (event->mask & IN_OPEN) != 0 ? 1 : 0;
                at += static_cast<ssize_t> (sizeof (inotify_event) + event->len);
            }
        }
    }

private:
    int fd;

    JUCE_DECLARE_NON_COPYABLE (OpenWatch)
};

} // namespace kolt::test
