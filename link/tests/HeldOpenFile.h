// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include "tests/support/UniqueFolder.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kolt
{

/** A file whose open() or close() the kernel holds for as long as the test wants,
    as a driver holds the open of a port while another process's close of it is
    still waiting, or the close of a port whose device has stopped.

    It is the one file of a small user-space file system (FUSE) served by a thread
    of the test: every request is answered at once except the opens of the file,
    which wait until releaseOpens(); after holdCloses(), the flushes that every
    close() of it waits for, until releaseCloses(); and after holdSettingsReads(),
    the reads of the terminal settings (tcgetattr()), until releaseSettingsReads().
    Every other ioctl() of the file fails at once, as on a file that is no terminal. Needs /dev/fuse and the
    right to mount (root); isReady() is false where the system allows neither. The
    mount goes with the object, and an open or a close still held then fails.
*/
class HeldOpenFile
{
public:
    HeldOpenFile()
    {
        const auto folder = test::makeUniqueFolder ("kolt-held-open-");

        if (! folder.isDirectory())
            return;

        mountPoint = folder.getFullPathName();
        device = ::open ("/dev/fuse", O_RDWR | O_CLOEXEC);

        if (device < 0)
            return;

        const auto options = "fd=" + juce::String (device) + ",rootmode=40000,user_id=" + juce::String (::getuid())
                             + ",group_id=" + juce::String (::getgid());

        if (::mount ("kolt-held-open", mountPoint.toRawUTF8(), "fuse", MS_NOSUID | MS_NODEV, options.toRawUTF8()) != 0)
            return;

        mounted = true;
        server = std::thread ([this] { serve(); });
    }

    ~HeldOpenFile()
    {
        stopping = true;

        if (mounted)
            ::umount2 (mountPoint.toRawUTF8(), MNT_DETACH);

        // Closing the device ends the file system: requests still waiting fail.
        if (server.joinable())
            server.join();

        if (device >= 0)
            ::close (device);

        if (mountPoint.isNotEmpty())
            ::rmdir (mountPoint.toRawUTF8());
    }

    bool isReady() const noexcept { return mounted; }

    /** The file whose opens are held. */
    juce::String getPath() const { return mountPoint + "/" + fileName; }

    /** How many opens of the file have arrived so far. */
    int getOpensSeen() const noexcept { return opensSeen.load(); }

    /** From now on the closes of the file wait until releaseCloses(). */
    void holdCloses()
    {
        const std::lock_guard<std::mutex> hold (lock);
        holdingCloses = true;
    }

    /** Lets every held close, and every later one, finish. */
    void releaseCloses()
    {
        const std::lock_guard<std::mutex> hold (lock);
        holdingCloses = false;

        for (const auto unique : heldCloses)
            reply (unique, 0, nullptr, 0);

        heldCloses.clear();
    }

    /** How many closes of the file have arrived so far. */
    int getClosesSeen() const noexcept { return closesSeen.load(); }

    /** From now on the reads of the terminal settings wait until releaseSettingsReads(). */
    void holdSettingsReads()
    {
        const std::lock_guard<std::mutex> hold (lock);
        holdingSettingsReads = true;
    }

    /** Lets every held read of the settings succeed (later ones fail at once). */
    void releaseSettingsReads()
    {
        const std::lock_guard<std::mutex> hold (lock);
        holdingSettingsReads = false;

        for (const auto unique : heldSettingsReads)
        {
            fuse_ioctl_out result {};
            reply (unique, 0, &result, sizeof (result));
        }

        heldSettingsReads.clear();
    }

    /** How many reads of the terminal settings have arrived so far. */
    int getSettingsReadsSeen() const noexcept { return settingsReadsSeen.load(); }

    /** How many ioctl() calls of any kind have arrived so far. */
    int getIoctlsSeen() const noexcept { return ioctlsSeen.load(); }

    /** Lets every held open, and every later one, succeed. */
    void releaseOpens()
    {
        const std::lock_guard<std::mutex> hold (lock);
        holding = false;

        for (const auto unique : heldOpens)
            replyOpen (unique);

        heldOpens.clear();
    }

private:
    static constexpr const char* fileName = "port";
    static constexpr std::uint64_t rootNode = FUSE_ROOT_ID;
    static constexpr std::uint64_t fileNode = 2;
    static constexpr int pollStepMs = 20;

    void serve()
    {
        std::vector<char> request (FUSE_MIN_READ_BUFFER + 4096);

        while (! stopping)
        {
            pollfd wait { device, POLLIN, 0 };

            if (::poll (&wait, 1, pollStepMs) <= 0)
                continue;

            const auto size = ::read (device, request.data(), request.size());

            if (size < static_cast<ssize_t> (sizeof (fuse_in_header)))
            {
                if (size < 0 && (errno == EINTR || errno == EAGAIN || errno == ENOENT))
                    continue;

                return; // unmounted
            }

            fuse_in_header header {};
            std::memcpy (&header, request.data(), sizeof (header));
            answer (header, request.data() + sizeof (header));
        }
    }

    void answer (const fuse_in_header& header, const char* body)
    {
        switch (header.opcode)
        {
            case FUSE_INIT:
            {
                fuse_init_out init {};
                init.major = FUSE_KERNEL_VERSION;
                init.minor = FUSE_KERNEL_MINOR_VERSION;
                init.max_write = 4096;
                init.time_gran = 1;
                reply (header.unique, 0, &init, sizeof (init));
                return;
            }

            case FUSE_LOOKUP:
            {
                if (header.nodeid != rootNode || std::strcmp (body, fileName) != 0)
                {
                    reply (header.unique, -ENOENT, nullptr, 0);
                    return;
                }

                fuse_entry_out entry {};
                entry.nodeid = fileNode;
                entry.attr = attributesOf (fileNode);
                reply (header.unique, 0, &entry, sizeof (entry));
                return;
            }

            case FUSE_GETATTR:
            {
                fuse_attr_out attributes {};
                attributes.attr = attributesOf (header.nodeid);
                reply (header.unique, 0, &attributes, sizeof (attributes));
                return;
            }

            case FUSE_OPEN:
            {
                ++opensSeen;
                const std::lock_guard<std::mutex> hold (lock);

                if (holding)
                    heldOpens.push_back (header.unique);
                else
                    replyOpen (header.unique);

                return;
            }

            case FUSE_OPENDIR:
                replyOpen (header.unique);
                return;

            case FUSE_FLUSH:
            {
                ++closesSeen;
                const std::lock_guard<std::mutex> hold (lock);

                if (holdingCloses)
                    heldCloses.push_back (header.unique);
                else
                    reply (header.unique, 0, nullptr, 0);

                return;
            }

            case FUSE_IOCTL:
            {
                fuse_ioctl_in call {};
                std::memcpy (&call, body, sizeof (call));
                ++ioctlsSeen;

                if (call.cmd == TCGETS)
                {
                    ++settingsReadsSeen;
                    const std::lock_guard<std::mutex> hold (lock);

                    if (holdingSettingsReads)
                    {
                        heldSettingsReads.push_back (header.unique);
                        return;
                    }
                }

                reply (header.unique, -ENOTTY, nullptr, 0);
                return;
            }

            case FUSE_RELEASE:
            case FUSE_RELEASEDIR:
                reply (header.unique, 0, nullptr, 0);
                return;

            case FUSE_FORGET:
            case FUSE_BATCH_FORGET:
            case FUSE_INTERRUPT:
                return; // no answer expected

            default:
                reply (header.unique, -ENOSYS, nullptr, 0);
                return;
        }
    }

    static fuse_attr attributesOf (std::uint64_t node)
    {
        fuse_attr attributes {};
        attributes.ino = node;
        attributes.mode = node == rootNode ? (S_IFDIR | 0755) : (S_IFREG | 0666);
        attributes.nlink = node == rootNode ? 2 : 1;
        attributes.uid = ::getuid();
        attributes.gid = ::getgid();
        attributes.blksize = 4096;
        return attributes;
    }

    void replyOpen (std::uint64_t unique)
    {
        fuse_open_out opened {};
        opened.fh = 1;
        reply (unique, 0, &opened, sizeof (opened));
    }

    void reply (std::uint64_t unique, int error, const void* body, std::size_t bodySize)
    {
        std::vector<char> message (sizeof (fuse_out_header) + bodySize);
        fuse_out_header header {};
        header.len = static_cast<std::uint32_t> (message.size());
        header.error = error;
        header.unique = unique;
        std::memcpy (message.data(), &header, sizeof (header));

        if (bodySize > 0)
            std::memcpy (message.data() + sizeof (header), body, bodySize);

        [[maybe_unused]] const auto written = ::write (device, message.data(), message.size());
    }

    juce::String mountPoint;
    int device = -1;
    bool mounted = false;
    std::atomic<bool> stopping { false };
    std::atomic<int> opensSeen { 0 };
    std::atomic<int> closesSeen { 0 };
    std::atomic<int> settingsReadsSeen { 0 };
    std::atomic<int> ioctlsSeen { 0 };
    std::thread server;

    std::mutex lock;
    bool holding = true;
    std::vector<std::uint64_t> heldOpens;
    bool holdingCloses = false;
    std::vector<std::uint64_t> heldCloses;
    bool holdingSettingsReads = false;
    std::vector<std::uint64_t> heldSettingsReads;

    JUCE_DECLARE_NON_COPYABLE (HeldOpenFile)
};

} // namespace kolt
