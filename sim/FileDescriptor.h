// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include <juce_core/juce_core.h>

#include <unistd.h>

#include <utility>

namespace kolt::sim
{

/** Owns one POSIX file descriptor and closes it when destroyed or reset. */
class FileDescriptor
{
public:
    FileDescriptor() = default;
    explicit FileDescriptor (int descriptorToOwn) noexcept
        : descriptor (descriptorToOwn)
    {
    }
    ~FileDescriptor() { reset(); }

    FileDescriptor (FileDescriptor&& other) noexcept
        : descriptor (std::exchange (other.descriptor, -1))
    {
    }

    FileDescriptor& operator= (FileDescriptor&& other) noexcept
    {
        if (this != &other)
        {
            reset();
            descriptor = std::exchange (other.descriptor, -1);
        }

        return *this;
    }

    int get() const noexcept { return descriptor; }
    bool isValid() const noexcept { return descriptor >= 0; }

    /** Closes the descriptor held, if any. */
    void reset() noexcept
    {
        if (descriptor >= 0)
            ::close (std::exchange (descriptor, -1));
    }

private:
    int descriptor = -1;

    JUCE_DECLARE_NON_COPYABLE (FileDescriptor)
};

} // namespace kolt::sim
