// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "SerialPort.h"

#include "Messages.h"
#include "native/SerialPortNative.h"

#include <stdexcept>

namespace kolt
{

SerialPort::~SerialPort()
{
    closePort();
}

void SerialPort::openPort (const juce::String& portName)
{
    closePort();

    handle = native::openExclusive (portName);

    if (handle == invalidHandle)
        throw std::runtime_error (messages::portBusy);

    native::configure (handle);
}

void SerialPort::purgePort() noexcept
{
    if (isOpen())
        native::purge (handle);
}

void SerialPort::writeAll (const Payload& frame)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + writeBudgetMs;
    std::size_t written = 0;

    while (written < frame.size())
    {
        const auto result = native::writeSome (handle, frame.data() + written, frame.size() - written);

        if (result < 0)
            throw std::runtime_error (messages::writeFailed);

        // Tested after every successful call, the one that completes the frame included:
        // a frame that took longer than its budget counts as failed even if it went out.
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            throw std::runtime_error (messages::writeTimeout);

        written += static_cast<std::size_t> (result);

        if (result == 0)
            juce::Thread::sleep (emptyWritePauseMs);
    }
}

std::size_t SerialPort::readChunk (std::uint8_t* buffer)
{
    const auto result = native::readSome (handle, buffer, readChunkSize);

    if (result < 0)
        throw std::runtime_error (messages::readFailed);

    return static_cast<std::size_t> (result);
}

void SerialPort::closePort() noexcept
{
    if (isOpen())
        native::close (handle);

    handle = invalidHandle;
}

bool SerialPort::isOpen() const noexcept
{
    return handle != invalidHandle;
}

} // namespace kolt
