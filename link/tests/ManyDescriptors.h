// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <csignal>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kolt
{

/** Other processes holding many open descriptors, as a browser or a long-running host
    does on a desktop: child processes that each hold as many descriptors of /dev/null
    as their limit allows (raised where this user may), until there are `total` in
    all. Optionally one of them also holds a given file among its descriptors, half of
    them opened before it and half after.

    The children are stopped with SIGKILL, by their ids, when the object goes, and
    by the kernel when the thread that made them ends (a test killed on its time
    limit runs no destructors).
*/
class ManyDescriptors
{
public:
    explicit ManyDescriptors (int total, const juce::String& alsoHeld = {})
    {
        int left = total;

        while (left > 0 && children.size() < maxChildren)
        {
            const auto started = startChild (left, children.empty() ? alsoHeld : juce::String());

            if (started.id <= 0)
                return;

            children.push_back (started.id);
            left -= started.held;
        }

        ready = left <= 0;
    }

    ~ManyDescriptors()
    {
        for (const auto id : children)
        {
            ::kill (id, SIGKILL);
            int status = 0;
            ::waitpid (id, &status, 0);
        }
    }

    /** True when the children hold all the descriptors asked for. */
    bool isReady() const noexcept { return ready; }

    /** The child that holds the file given to the constructor too. */
    pid_t getHolderOfFile() const noexcept { return children.empty() ? -1 : children.front(); }

private:
    /** Room kept in each child for descriptors of its own. */
    static constexpr int spareDescriptors = 64;
    static constexpr std::size_t maxChildren = 256;
    static constexpr int inheritedDescriptorsClosed = 4096;

    struct Started
    {
        pid_t id = -1;
        int held = 0;
    };

    /** Starts a child holding up to count descriptors, as many as its limit allows. */
    static Started startChild (int count, const juce::String& alsoHeld)
    {
        int pipeEnds[2] = { -1, -1 };

        if (::pipe2 (pipeEnds, O_CLOEXEC) != 0)
            return {};

        const auto path = alsoHeld.toStdString();
        const pid_t parent = ::getpid();
        const pid_t id = ::fork();

        if (id == 0)
        {
            // Ends with its parent, also when that has ended already.
            ::prctl (PR_SET_PDEATHSIG, SIGKILL);

            if (::getppid() != parent)
                ::_exit (0);

            // A program of its own: what it inherited goes (the device end of a
            // pseudo-terminal would make it the device side of that terminal).
            for (int fd = 3; fd < inheritedDescriptorsClosed; ++fd)
                if (fd != pipeEnds[1])
                    ::close (fd);

            // Raised as far as this user may: the hard limit too where privileged.
            rlimit limit {};
            ::getrlimit (RLIMIT_NOFILE, &limit);
            const auto wanted = static_cast<rlim_t> (count + spareDescriptors);
            rlimit raised { wanted, std::max (wanted, limit.rlim_max) };

            if (::setrlimit (RLIMIT_NOFILE, &raised) != 0)
            {
                raised = { std::min (wanted, limit.rlim_max), limit.rlim_max };
                ::setrlimit (RLIMIT_NOFILE, &raised);
            }

            const auto room = static_cast<int> (std::min<rlim_t> (raised.rlim_cur, wanted)) - spareDescriptors;
            int held = 0;
            const int null = ::open ("/dev/null", O_RDONLY);

            if (null >= 0)
            {
                held = 1;

                for (; held < room; ++held)
                {
                    const bool opened = ! path.empty() && held == room / 2
                                            ? ::open (path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK) >= 0
                                            : ::dup (null) >= 0;

                    if (! opened)
                        break;
                }
            }

            [[maybe_unused]] const auto written = ::write (pipeEnds[1], &held, sizeof (held));

            for (;;)
                ::pause();
        }

        ::close (pipeEnds[1]);
        Started started;
        pollfd wait { pipeEnds[0], POLLIN, 0 };

        if (id > 0 && ::poll (&wait, 1, 30000) == 1
            && ::read (pipeEnds[0], &started.held, sizeof (started.held)) == sizeof (started.held) && started.held > 0)
            started.id = id;

        ::close (pipeEnds[0]);

        if (started.id <= 0 && id > 0)
        {
            ::kill (id, SIGKILL);
            int status = 0;
            ::waitpid (id, &status, 0);
        }

        return started;
    }

    std::vector<pid_t> children;
    bool ready = false;

    JUCE_DECLARE_NON_COPYABLE (ManyDescriptors)
};

} // namespace kolt
