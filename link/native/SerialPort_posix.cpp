// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "SerialPortNative.h"

#include "../Messages.h"
#include "BoundedCall.h"
#include "DeviceNode.h"
#include "FileLocks.h"
#include "LineSettings.h"
#include "PortHolders.h"
#include "PortsAtWork.h"
#include "UucpLockFile.h"

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace kolt::native
{
namespace
{

int descriptorOf (Handle handle) noexcept
{
    return static_cast<int> (handle);
}

/** A bare name such as ttyUSB0 lives in /dev; anything with a '/' is a path already. */
juce::String devicePathFor (const juce::String& portName)
{
    if (portName.containsChar ('/'))
        return portName;

    return "/dev/" + portName;
}

double now() noexcept
{
    return juce::Time::getMillisecondCounterHiRes();
}

/** Milliseconds left until the deadline, for poll(): never negative. */
int msUntil (double deadline) noexcept
{
    const auto left = deadline - now();
    return left > 0.0 ? static_cast<int> (left + 0.999) : 0;
}

/** Waits until the descriptor reports one of the events, or the deadline passes.
    Returns the events reported, 0 when the deadline passed first, or -1 when poll() failed.
*/
int waitForEvents (int fd, short events, double deadline) noexcept
{
    pollfd request { fd, events, 0 };

    for (;;)
    {
        const int ready = ::poll (&request, 1, msUntil (deadline));

        if (ready > 0)
            return request.revents;

        if (ready == 0)
            return 0;

        if (errno != EINTR)
            return -1;
    }
}

/** What the driver's open is given at least, however long the look-ups before it took. */
constexpr int leastDriverOpenWaitMs = 300;

bool wouldBlock (int error) noexcept
{
    return error == EAGAIN || error == EWOULDBLOCK;
}

/** Opens the device and makes it this descriptor's: the advisory lock, then the
    terminal's exclusive mode. -1 when it cannot be opened or someone else holds
    the lock.
*/
int openAndLock (const juce::String& path)
{
    const int fd = ::open (path.toRawUTF8(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);

    if (fd < 0)
        return -1;

    // TIOCEXCL turns away other openers, but not root, so the lock is what makes
    // the port ours; it also stops any other program that honours it.
    if (::flock (fd, LOCK_EX | LOCK_NB) != 0)
    {
        // This descriptor never owned the port: closing it must not touch the
        // exclusive mode its real holder has set.
        ::close (fd);
        return -1;
    }

    // Fails on anything that is not a terminal; configure reports that.
    ::ioctl (fd, TIOCEXCL);
    return fd;
}

} // namespace

//==============================================================================
Handle openExclusive (const juce::String& portName)
{
    const auto path = devicePathFor (portName);

    // On a terminal every open raises DTR and RTS, before any lock can be asked
    // for, and root passes TIOCEXCL: an opener refused only after its open would
    // have changed the holder's line. So every holder that can be seen from here
    // is looked for first: a lock on the node; a close or an open of this process
    // still in the driver; a live UUCP lock file; another process with the device
    // open. The lock comes first: a close of this process registers its node
    // before its descriptor drops the lock, so a lock found gone here shows as a
    // close in the next test (the other order could miss both, and open() would
    // then wait in the kernel for the close). Holders that none of these show (a
    // process in another PID namespace, another user's process when this one is
    // not root) are still refused by the lock and TIOCEXCL after the open, as far
    // as they took them.
    //
    // The look-up for other processes is the one step whose cost grows with the
    // machine (every descriptor of every process): it has a bound of its own, and
    // stops at once when the calling thread is asked to exit. A look-up that could
    // not finish proves nothing: the port is not opened, and says why; a thread
    // asked to exit opens nothing.
    const auto openDeadline = now() + SerialPort::openWaitMs;

    if (FileLocks::isHeldOn (path) || PortsAtWork::isAtWork (path))
        return SerialPort::invalidHandle;

    // Lock files and other openers matter for terminals only: /dev/null, say, is
    // open in most processes.
    const bool terminal = PortHolders::isTerminal (path);

    if (terminal && UucpLockFile::isHeld (path))
        return SerialPort::invalidHandle;

    if (terminal)
    {
        const auto lookUp = PortHolders::findOtherProcess (path, PortHolders::getOpenLookUpWaitMs());

        if (lookUp.processId != 0)
            return SerialPort::invalidHandle;

        if (! lookUp.finished && ! juce::Thread::currentThreadShouldExit())
            throw std::runtime_error (messages::holderSearchUnfinished);
    }

    if (juce::Thread::currentThreadShouldExit())
        return SerialPort::invalidHandle;

    const auto node = DeviceNode::atPath (path);

    if (! node)
        return SerialPort::invalidHandle;

    auto lockFile = std::make_shared<UucpLockFile>();

    if (terminal && lockFile->take (path) == UucpLockFile::Outcome::heldByAnother)
        return SerialPort::invalidHandle;

    // A driver can hold open() for as long as it holds another process's close of
    // the same device (cdc_acm: up to its 30 s closing wait), so the open is done by
    // a thread of its own. An open that has not returned within openWaitMs reads as
    // busy; when it returns later its thread closes the descriptor again.
    struct Opening
    {
        int fd = -1;
        bool givenUp = false;
    };

    auto opening = std::make_shared<Opening>();
    auto& ports = PortsAtWork::get();

    const auto openWaitMs = juce::jmax (msUntil (openDeadline), leastDriverOpenWaitMs);

    const auto end = BoundedCall::run (node->getIdentity(), lockFile, openWaitMs,
                                 [opening, path, &ports]
                                 {
                                     const int fd = openAndLock (path);

                                     {
                                         const std::lock_guard<std::mutex> hold (ports.mutex);

                                         if (! opening->givenUp)
                                         {
                                             opening->fd = fd;
                                             return;
                                         }
                                     }

                                     if (fd >= 0)
                                         ::close (fd);
                                 });

    if (end == BoundedCall::End::noThread)
        return SerialPort::invalidHandle;

    const std::lock_guard<std::mutex> hold (ports.mutex);

    // An open that ended just after the wait is taken all the same.
    if (opening->fd < 0)
    {
        opening->givenUp = true;
        return SerialPort::invalidHandle;
    }

    if (lockFile->isTaken())
        ports.lockFiles[opening->fd] = lockFile;

    return static_cast<Handle> (opening->fd);
}

void configure (Handle handle)
{
    const int fd = descriptorOf (handle);

    // Each setting goes to the device as a USB control request on cdc_acm, which
    // a device that has stopped answering holds for seconds: the settings are made
    // by a thread of its own, waited for openWaitMs. One that is still waiting
    // then fails the configuration; the descriptor stays open for the caller to
    // close, and the port reads as busy until that thread is done with it.
    const auto node = DeviceNode::ofDescriptor (fd);

    if (! node)
        throw std::runtime_error (messages::configurationFailed);

    auto& ports = PortsAtWork::get();
    std::shared_ptr<UucpLockFile> lockFile;

    {
        const std::lock_guard<std::mutex> hold (ports.mutex);
        const auto held = ports.lockFiles.find (fd);

        if (held != ports.lockFiles.end())
            lockFile = held->second;
    }

    // The thread works on a descriptor of its own: the caller may close this one
    // while the driver still holds the settings, and its number may then name
    // another file of this process by the time the thread goes on.
    const int own = ::fcntl (fd, F_DUPFD_CLOEXEC, 0);

    if (own < 0)
        throw std::runtime_error (messages::configurationFailed);

    auto failure = std::make_shared<const char*> (nullptr);
    auto givenUp = std::make_shared<std::atomic<bool>> (false);

    const auto end = BoundedCall::run (node->getIdentity(), lockFile, SerialPort::openWaitMs,
                                 [own, failure, givenUp]
                                 {
                                     const struct Closer
                                     {
                                         int fd;
                                         ~Closer() { ::close (fd); }
                                     } closer { own };

                                     try
                                     {
                                         LineSettings::apply (own, *givenUp);
                                     }
                                     catch (const std::runtime_error& e)
                                     {
                                         // Every message thrown there is one of the fixed texts.
                                         *failure = e.what() == std::string (messages::configurationFailed)
                                                        ? messages::configurationFailed
                                                        : messages::cannotConfigureRate;
                                     }
                                 });

    // No thread, no settings: the line was not touched. The duplicate goes now, or it
    // would keep the port's lock for the life of the process.
    if (end == BoundedCall::End::noThread)
    {
        ::close (own);
        throw std::runtime_error (messages::configurationFailed);
    }

    if (end == BoundedCall::End::stillRunning)
    {
        givenUp->store (true);
        throw std::runtime_error (messages::cannotConfigureRate);
    }

    if (*failure != nullptr)
        throw std::runtime_error (*failure);
}

void refuseThreadStartForTesting (int startsBefore) noexcept
{
    BoundedCall::refuseThreadStarts (startsBefore);
}

void purge (Handle handle) noexcept
{
    ::tcflush (descriptorOf (handle), TCIOFLUSH);
}

long writeSome (Handle handle, const std::uint8_t* data, std::size_t count)
{
    const int fd = descriptorOf (handle);
    const auto deadline = now() + SerialPort::writeCallWaitMs;

    for (;;)
    {
        const auto events = waitForEvents (fd, POLLOUT, deadline);

        if (events < 0 || (events & (POLLERR | POLLHUP | POLLNVAL)) != 0)
            return -1;

        if (events == 0)
            return 0;

        const auto written = ::write (fd, data, count);

        if (written >= 0)
            return static_cast<long> (written);

        if (wouldBlock (errno) || errno == EINTR)
            return 0;

        return -1;
    }
}

long readSome (Handle handle, std::uint8_t* buffer, std::size_t count)
{
    const int fd = descriptorOf (handle);
    const auto deadline = now() + SerialPort::readWaitMs;

    for (;;)
    {
        const auto events = waitForEvents (fd, POLLIN, deadline);

        // A hang-up with input still pending is read first; the next call reports it.
        if (events < 0 || (events & (POLLERR | POLLNVAL)) != 0 || (events & (POLLHUP | POLLIN)) == POLLHUP)
            return -1;

        if (events == 0)
            return 0;

        const auto received = ::read (fd, buffer, count);

        if (received > 0)
            return static_cast<long> (received);

        // With VMIN and VTIME at 0 an idle terminal also reads as 0 bytes, which is
        // why poll() decides when to read; after it reported input, 0 bytes means
        // end-of-file: the far end has gone.
        if (received == 0)
            return -1;

        if (errno != EINTR && ! wouldBlock (errno))
            return -1;
    }
}

void close (Handle handle) noexcept
{
    const int fd = descriptorOf (handle);
    auto& ports = PortsAtWork::get();
    std::shared_ptr<UucpLockFile> lockFile;

    {
        const std::lock_guard<std::mutex> hold (ports.mutex);
        const auto held = ports.lockFiles.find (fd);

        if (held != ports.lockFiles.end())
        {
            lockFile = std::move (held->second);
            ports.lockFiles.erase (held);
        }
    }

    // Output the device never took is dropped first: otherwise the driver may hold
    // close() for its drain time (up to 30 s on a USB serial port).
    ::tcflush (fd, TCOFLUSH);
    ::ioctl (fd, TIOCNXCL);

    // Even so a driver can hold the final close() for seconds: cdc_acm waits out its
    // closing wait (30 s) for transfers a stopped device never takes, and ftdi_sio has
    // held it past the link's stop bound while its adapter was being removed. So the
    // close is done by a thread of its own, waited for closeWaitMs at most. The port
    // reads as busy to this process until that thread is done, and the lock file
    // stays until then, so that another process sees it busy too rather than wait
    // in the kernel for the close.
    const auto node = DeviceNode::ofDescriptor (fd);

    if (! node
        || BoundedCall::run (node->getIdentity(), lockFile, SerialPort::closeWaitMs, [fd] { ::close (fd); })
               == BoundedCall::End::noThread)
        ::close (fd);
}

} // namespace kolt::native
