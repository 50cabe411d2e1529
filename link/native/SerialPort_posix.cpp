// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "SerialPortNative.h"

#include "../Messages.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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

/** Whether an open file anywhere holds a lock on the device node at path, as the
    kernel lists its locks in /proc/locks ("3: FLOCK  ADVISORY  WRITE 812 00:05:87
    0 EOF": the node is the sixth field, the device in hex and the inode). False
    where the system lists no locks or the node cannot be named.
*/
bool isLockHeldOn (const juce::String& path)
{
    struct stat node
    {
    };

    if (::stat (path.toRawUTF8(), &node) != 0)
        return false;

    char wanted[64] = {};
    std::snprintf (wanted, sizeof (wanted), "%02x:%02x:%llu", major (node.st_dev), minor (node.st_dev),
                   static_cast<unsigned long long> (node.st_ino));

    std::ifstream locks ("/proc/locks");
    std::string line;

    while (std::getline (locks, line))
    {
        // Lines with "->" are openers waiting for a lock, not holders of one.
        if (line.find ("->") != std::string::npos)
            continue;

        std::istringstream fields (line);
        std::string number, kind, mode, access, pid, lockedNode;

        if (fields >> number >> kind >> mode >> access >> pid >> lockedNode && lockedNode == wanted)
            return true;
    }

    return false;
}

/** A file as the kernel knows it: the device and inode of its node. */
using NodeId = std::pair<dev_t, ino_t>;

/** The ports of this process whose descriptor a closer thread is still closing
    (see close()). Their lock is already gone then, since the kernel drops a
    descriptor's lock before the driver's close, so openExclusive asks here too.
    Never destroyed: a closer may still finish while the process exits.
*/
struct PortsBeingClosed
{
    std::mutex mutex;
    std::condition_variable closed;
    std::multiset<NodeId> nodes;
};

PortsBeingClosed& portsBeingClosed()
{
    static auto* ports = []
    {
        auto* created = new PortsBeingClosed();

        // A child forked while a closer held the lock would wait on it forever, and
        // has no closers of its own: the lock is taken across fork() and the child
        // starts with an empty list.
        ::pthread_atfork ([] { portsBeingClosed().mutex.lock(); }, [] { portsBeingClosed().mutex.unlock(); },
                          []
                          {
                              auto& inChild = portsBeingClosed();
                              inChild.nodes.clear();
                              inChild.mutex.unlock();
                          });
        return created;
    }();

    return *ports;
}

bool isBeingClosed (const juce::String& path)
{
    struct stat node
    {
    };

    if (::stat (path.toRawUTF8(), &node) != 0)
        return false;

    auto& ports = portsBeingClosed();
    const std::lock_guard<std::mutex> hold (ports.mutex);
    return ports.nodes.count ({ node.st_dev, node.st_ino }) != 0;
}

/** Keeps the module holding this code loaded until the process ends, so that a
    closer thread still inside it cannot outlive an unload (a plugin's). Harmless
    where the code is part of the program itself.
*/
void keepThisModuleLoaded() noexcept
{
    Dl_info module {};

    if (::dladdr (reinterpret_cast<void*> (&keepThisModuleLoaded), &module) != 0 && module.dli_fname != nullptr)
        ::dlopen (module.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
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

bool wouldBlock (int error) noexcept
{
    return error == EAGAIN || error == EWOULDBLOCK;
}

/** Raw 8N1 with the receiver on and the modem lines ignored: every byte passes
    untouched in both directions, nothing is echoed or turned into a signal, and
    there is no flow control of either kind. Reads never block in the driver
    (VMIN 0, VTIME 0); the waits are done with poll().
*/
void makeRawLine (termios& settings) noexcept
{
    settings.c_iflag &= ~static_cast<tcflag_t> (IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF
                                                | IXANY | INPCK);
    settings.c_oflag &= ~static_cast<tcflag_t> (OPOST);
    settings.c_lflag &= ~static_cast<tcflag_t> (ECHO | ECHONL | ICANON | ISIG | IEXTEN);

    settings.c_cflag &= ~static_cast<tcflag_t> (CSIZE | PARENB | CSTOPB);
#ifdef CRTSCTS
    settings.c_cflag &= ~static_cast<tcflag_t> (CRTSCTS);
#endif
    settings.c_cflag |= CS8 | CLOCAL | CREAD;

    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
}

} // namespace

//==============================================================================
Handle openExclusive (const juce::String& portName)
{
    const auto path = devicePathFor (portName);

    // On a terminal every open raises DTR and RTS, before any lock can be asked
    // for, and root passes TIOCEXCL: an opener refused only after its open would
    // have changed the holder's line. A held port is therefore never opened.
    if (isBeingClosed (path) || isLockHeldOn (path))
        return SerialPort::invalidHandle;

    const int fd = ::open (path.toRawUTF8(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);

    if (fd < 0)
        return SerialPort::invalidHandle;

    // TIOCEXCL turns away other openers, but not root, so the lock is what makes
    // the port ours; it also stops any other program that honours it.
    if (::flock (fd, LOCK_EX | LOCK_NB) != 0)
    {
        // This descriptor never owned the port: closing it must not touch the
        // exclusive mode its real holder has set.
        ::close (fd);
        return SerialPort::invalidHandle;
    }

    // Fails on anything that is not a terminal; configure reports that.
    ::ioctl (fd, TIOCEXCL);

    return static_cast<Handle> (fd);
}

void configure (Handle handle)
{
    const int fd = descriptorOf (handle);
    termios settings {};

    if (::tcgetattr (fd, &settings) != 0)
        throw std::runtime_error (messages::configurationFailed);

    makeRawLine (settings);

#ifdef B3000000
    static_assert (SerialPort::baudRate == 3000000, "the speed constant below must match the link's rate");
    constexpr speed_t lineSpeed = B3000000;

    if (::cfsetospeed (&settings, lineSpeed) != 0 || ::cfsetispeed (&settings, lineSpeed) != 0)
        throw std::runtime_error (messages::cannotConfigureRate);

    if (::tcsetattr (fd, TCSANOW, &settings) != 0)
        throw std::runtime_error (messages::cannotConfigureRate);

    // tcsetattr succeeds when any part of the request was applied, so the rate
    // is only trusted once it reads back.
    termios applied {};

    if (::tcgetattr (fd, &applied) != 0 || ::cfgetospeed (&applied) != lineSpeed
        || ::cfgetispeed (&applied) != lineSpeed)
        throw std::runtime_error (messages::cannotConfigureRate);
#else
    throw std::runtime_error (messages::cannotConfigureRate);
#endif

    // A pseudo-terminal has no modem lines and refuses the request; a real port
    // that refuses it would leave DTR or RTS raised.
    int modemLines = TIOCM_DTR | TIOCM_RTS;

    if (::ioctl (fd, TIOCMBIC, &modemLines) != 0 && errno != ENOTTY && errno != EINVAL)
        throw std::runtime_error (messages::cannotConfigureRate);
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

    // Output the device never took is dropped first: otherwise the driver may hold
    // close() for its drain time (up to 30 s on a USB serial port).
    ::tcflush (fd, TCOFLUSH);
    ::ioctl (fd, TIOCNXCL);

    // Even so a driver can hold the final close() for seconds: cdc_acm waits out its
    // closing wait (30 s) for transfers a stopped device never takes, and ftdi_sio has
    // held it past the link's stop bound while its adapter was being removed. Where
    // every other step is bounded, the close is done by a thread of its own, waited
    // for closeWaitMs at most. The port reads as busy to this process until that
    // thread is done; an open from another process waits in the kernel meanwhile.
    struct stat node
    {
    };

    if (::fstat (fd, &node) != 0)
    {
        ::close (fd);
        return;
    }

    const NodeId id { node.st_dev, node.st_ino };
    auto& ports = portsBeingClosed();
    auto done = std::make_shared<bool> (false);

    {
        const std::lock_guard<std::mutex> hold (ports.mutex);
        ports.nodes.insert (id);
    }

    const auto finish = [&ports, id, done]
    {
        const std::lock_guard<std::mutex> hold (ports.mutex);
        ports.nodes.erase (ports.nodes.find (id));
        *done = true;
        ports.closed.notify_all();
    };

    std::thread closer;

    try
    {
        closer = std::thread (
            [fd, finish]
            {
                ::close (fd);
                finish();
            });
    }
    catch (...)
    {
        ::close (fd);
        finish();
        return;
    }

    std::unique_lock<std::mutex> hold (ports.mutex);
    const bool closedInTime =
        ports.closed.wait_for (hold, std::chrono::milliseconds (SerialPort::closeWaitMs), [&] { return *done; });
    hold.unlock();

    if (closedInTime)
    {
        closer.join();
        return;
    }

    // The closer runs this module's code once the driver lets it go: a plugin
    // unloaded before then must not take that code away from under it. The module
    // stays loaded until the process ends instead, only after such a close.
    closer.detach();
    keepThisModuleLoaded();
}

} // namespace kolt::native
