// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "DeviceNode.h"

#include <fcntl.h>
#include <sys/sysmacros.h>

namespace kolt::native
{

namespace
{
// Shared by the three look-ups below, so a node has the same fields whether it came from a path, a
// folder entry or a descriptor.
DeviceNode fromStatus (const struct stat& status) noexcept
{
    DeviceNode node;
    node.mode = status.st_mode;
    node.fileSystem = status.st_dev;
    node.inode = status.st_ino;
    node.deviceNumber = status.st_rdev;
    return node;
}
} // namespace

std::optional<DeviceNode> DeviceNode::atPath (const juce::String& path)
{
    struct stat status
    {
    };

    // Following links gives a symlink to a port the same identity as the port; a dangling link
    // yields nothing.
    if (::stat (path.toRawUTF8(), &status) != 0)
        return std::nullopt;

    return fromStatus (status);
}

std::optional<DeviceNode> DeviceNode::atEntry (int folder, const char* name)
{
    struct stat status
    {
    };

    // With flags 0 an entry that is itself a link, as those in /proc/self/fd are, yields the node
    // of its target.
    if (::fstatat (folder, name, &status, 0) != 0)
        return std::nullopt;

    return fromStatus (status);
}

std::optional<DeviceNode> DeviceNode::ofDescriptor (int fd)
{
    struct stat status
    {
    };

    // Asks the open file itself, so the answer holds even after its path is renamed or removed.
    if (::fstat (fd, &status) != 0)
        return std::nullopt;

    return fromStatus (status);
}

unsigned DeviceNode::deviceMajor() const noexcept
{
    // On Linux /dev/ttyUSB0 has device number 188:0, which gives 188 here and 0 from
    // deviceMinor().
    return static_cast<unsigned> (::major (deviceNumber));
}
unsigned DeviceNode::deviceMinor() const noexcept
{
    return static_cast<unsigned> (::minor (deviceNumber));
}
unsigned DeviceNode::fileSystemMajor() const noexcept
{
    // Split from st_dev, the file system holding the node, not from the device the node stands
    // for.
    return static_cast<unsigned> (::major (fileSystem));
}
unsigned DeviceNode::fileSystemMinor() const noexcept
{
    return static_cast<unsigned> (::minor (fileSystem));
}

} // namespace kolt::native
