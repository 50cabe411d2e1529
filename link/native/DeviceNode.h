// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <utility>

#include <sys/stat.h>
#include <sys/types.h>

namespace kolt::native
{

/** A file's node as the kernel knows it, read once with stat(): which file it is
    (the file system's device and the inode), what kind of file, and for a device
    the device's own number with its major and minor parts.

    The port's checks all start from this: whether a name is a character device at
    all, which driver owns it, whether a descriptor open elsewhere is the same
    device, and the name /proc/locks gives the node.
*/
struct DeviceNode
{
    /** The file's identity: two names or descriptors with the same one are one file. */
    using Identity = std::pair<dev_t, ino_t>;

    /** The node a path leads to, links followed; nothing when it cannot be read. */
    static std::optional<DeviceNode> atPath (const juce::String& path);

    /** The node of an entry of an open folder, links followed (as fstatat() with no flags). */
    static std::optional<DeviceNode> atEntry (int folder, const char* name);

    /** The node an open descriptor refers to. */
    static std::optional<DeviceNode> ofDescriptor (int fd);

    bool isCharacterDevice() const noexcept { return S_ISCHR (mode); }
    Identity getIdentity() const noexcept { return { fileSystem, inode }; }

    /** The parts of the device number, for a device node; the driver is the major part's. */
    unsigned deviceMajor() const noexcept;
    unsigned deviceMinor() const noexcept;

    /** The parts of the file system's device number, as /proc/locks names a node's file system. */
    unsigned fileSystemMajor() const noexcept;
    unsigned fileSystemMinor() const noexcept;

    mode_t mode = 0;
    dev_t fileSystem = 0;   // st_dev
    ino_t inode = 0;        // st_ino
    dev_t deviceNumber = 0; // st_rdev: which device a device node is
};

} // namespace kolt::native
