// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "PortHolders.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace kolt::native
{
namespace
{

/** The device numbers of the Unix 98 pseudo-terminals' terminal sides: majors 136
    to 143, 256 terminals each.
*/
constexpr unsigned int firstPtyMajor = 136;
constexpr unsigned int lastPtyMajor = 143;
constexpr int ptysPerMajor = 256;

/** The device the look-up is about, as the kernel names it. */
struct WantedDevice
{
    dev_t number = 0;     // st_rdev
    dev_t fileSystem = 0; // st_dev: which devpts instance, for a pseudo-terminal
    int ptyIndex = -1;    // /dev/pts/N: N; -1 for any other device
};

/** A directory stream that closes itself. */
struct Directory
{
    explicit Directory (int fd)
        : stream (fd >= 0 ? ::fdopendir (fd) : nullptr)
    {
        if (stream == nullptr && fd >= 0)
            ::close (fd);
    }

    ~Directory()
    {
        if (stream != nullptr)
            ::closedir (stream);
    }

    DIR* stream;

    JUCE_DECLARE_NON_COPYABLE (Directory)
};

/** A process id from a /proc entry's name; 0 for any other entry. */
int processIdOf (const char* name)
{
    char* end = nullptr;
    const auto id = std::strtol (name, &end, 10);
    return *name != 0 && *end == 0 && id > 0 ? static_cast<int> (id) : 0;
}

/** The index of the pseudo-terminal whose master this descriptor is, from its
    fdinfo ("tty-index:\t3"); -1 when it names none.
*/
int ptyIndexOfMaster (int processFolder, const char* descriptor)
{
    char path[300] = {};
    std::snprintf (path, sizeof (path), "fdinfo/%s", descriptor);
    const int fd = ::openat (processFolder, path, O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        return -1;

    char info[512] = {};
    const auto size = ::read (fd, info, sizeof (info) - 1);
    ::close (fd);

    if (size <= 0)
        return -1;

    const char* field = std::strstr (info, "tty-index:");
    return field != nullptr ? std::atoi (field + std::strlen ("tty-index:")) : -1;
}

/** Whether one process holds the device and is not the device side of it. */
bool holdsDevice (int processFolder, const WantedDevice& wanted)
{
    Directory descriptors (::openat (processFolder, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));

    // Another user's process, unless this one is root; or a process that just ended.
    if (descriptors.stream == nullptr)
        return false;

    const int folder = ::dirfd (descriptors.stream);
    bool holds = false;

    while (auto* entry = ::readdir (descriptors.stream))
    {
        if (entry->d_name[0] == '.')
            continue;

        char target[256] = {};
        const auto length = ::readlinkat (folder, entry->d_name, target, sizeof (target) - 1);

        // Sockets, pipes and files elsewhere: only device nodes are of interest, and
        // stat() on a file of a network or user-space file system could wait.
        if (length <= 0 || std::strncmp (target, "/dev/", 5) != 0)
            continue;

        if (wanted.ptyIndex >= 0
            && (std::strcmp (target, "/dev/ptmx") == 0 || std::strcmp (target, "/dev/pts/ptmx") == 0)
            && ptyIndexOfMaster (processFolder, entry->d_name) == wanted.ptyIndex)
            return false;

        struct stat node
        {
        };

        if (::fstatat (folder, entry->d_name, &node, 0) == 0 && S_ISCHR (node.st_mode) && node.st_rdev == wanted.number
            && (wanted.ptyIndex < 0 || node.st_dev == wanted.fileSystem))
            holds = true;
    }

    return holds;
}

} // namespace

int PortHolders::findOtherProcess (const juce::String& devicePath)
{
    struct stat node
    {
    };

    if (::stat (devicePath.toRawUTF8(), &node) != 0 || ! S_ISCHR (node.st_mode))
        return 0;

    WantedDevice wanted;
    wanted.number = node.st_rdev;
    wanted.fileSystem = node.st_dev;

    const auto deviceMajor = ::major (node.st_rdev);

    if (deviceMajor >= firstPtyMajor && deviceMajor <= lastPtyMajor)
        wanted.ptyIndex = static_cast<int> ((deviceMajor - firstPtyMajor) * ptysPerMajor + ::minor (node.st_rdev));

    Directory processes (::open ("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));

    if (processes.stream == nullptr)
        return 0;

    const auto self = static_cast<int> (::getpid());

    while (auto* entry = ::readdir (processes.stream))
    {
        const auto id = processIdOf (entry->d_name);

        if (id == 0 || id == self)
            continue;

        const int processFolder =
            ::openat (::dirfd (processes.stream), entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);

        if (processFolder < 0)
            continue;

        const bool holds = holdsDevice (processFolder, wanted);
        ::close (processFolder);

        if (holds)
            return id;
    }

    return 0;
}

bool PortHolders::isTerminal (const juce::String& devicePath)
{
    struct stat node
    {
    };

    if (::stat (devicePath.toRawUTF8(), &node) != 0 || ! S_ISCHR (node.st_mode))
        return false;

    const auto deviceMajor = static_cast<unsigned long> (::major (node.st_rdev));
    const auto deviceMinor = static_cast<unsigned long> (::minor (node.st_rdev));

    // "usbserial  /dev/ttyUSB  188 0-511 serial": name, node, major, minors, type.
    std::ifstream drivers ("/proc/tty/drivers");
    std::string line;

    while (std::getline (drivers, line))
    {
        std::istringstream fields (line);
        std::string name, nodeName, minors, type;
        unsigned long major = 0;

        if (! (fields >> name >> nodeName >> major >> minors >> type) || major != deviceMajor
            || type.rfind ("system", 0) == 0)
            continue;

        const auto dash = minors.find ('-');
        const auto first = std::strtoul (minors.c_str(), nullptr, 10);
        const auto last = dash == std::string::npos ? first : std::strtoul (minors.c_str() + dash + 1, nullptr, 10);

        if (deviceMinor >= first && deviceMinor <= last)
            return true;
    }

    return false;
}

} // namespace kolt::native
