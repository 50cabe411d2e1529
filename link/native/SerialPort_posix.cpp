// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "SerialPortNative.h"

#include "../Messages.h"
#include "PortHolders.h"
#include "UucpLockFile.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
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

/** What this process does with its ports on threads of their own (see runBounded):
    the nodes such a thread is still opening, configuring or closing, which read as
    busy to openExclusive meanwhile (a closed descriptor's lock is already gone while
    the driver still closes it); and the lock file of every open port, by descriptor.
    Never destroyed: such a thread may still finish while the process exits.
*/
struct PortsAtWork
{
    std::mutex mutex;
    std::condition_variable finished;
    std::multiset<NodeId> nodes;
    std::map<int, std::shared_ptr<UucpLockFile>> lockFiles;
};

PortsAtWork& portsAtWork()
{
    static auto* ports = []
    {
        auto* created = new PortsAtWork();

        // A child forked while a worker held the lock would wait on it forever, and
        // has no workers of its own: the lock is taken across fork() and the child
        // starts with an empty list. Its copies of the lock files are its parent's.
        ::pthread_atfork ([] { portsAtWork().mutex.lock(); }, [] { portsAtWork().mutex.unlock(); },
                          []
                          {
                              auto& inChild = portsAtWork();
                              inChild.nodes.clear();

                              for (auto& held : inChild.lockFiles)
                                  held.second->forget();

                              inChild.lockFiles.clear();
                              inChild.mutex.unlock();
                          });
        return created;
    }();

    return *ports;
}

bool nodeOf (const juce::String& path, NodeId& node)
{
    struct stat status
    {
    };

    if (::stat (path.toRawUTF8(), &status) != 0)
        return false;

    node = { status.st_dev, status.st_ino };
    return true;
}

bool isAtWorkHere (const juce::String& path)
{
    NodeId node;

    if (! nodeOf (path, node))
        return false;

    auto& ports = portsAtWork();
    const std::lock_guard<std::mutex> hold (ports.mutex);
    return ports.nodes.count (node) != 0;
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

/** Thread starts to go before the next is refused (-1: none is); see refuseThreadStartForTesting(). */
std::atomic<int> threadStartsBeforeRefusal { -1 };

/** Starts a thread as std::thread does, throwing std::system_error when it cannot
    (EAGAIN at the system's thread limit).
*/
template<typename Body>
std::thread startThread (Body&& body)
{
    auto left = threadStartsBeforeRefusal.load();

    while (left >= 0 && ! threadStartsBeforeRefusal.compare_exchange_weak (left, left - 1))
    {
    }

    if (left == 0)
        throw std::system_error (EAGAIN, std::generic_category(), "thread start refused");

    return std::thread (std::forward<Body> (body));
}

/** How work handed to a thread of its own ended. */
enum class WorkEnd
{
    finished,     // within the wait
    stillRunning, // the wait ran out: the thread finishes the work in the background
    noThread      // no thread could be started: the work was not done
};

/** Runs a call that the driver may hold up for long (an open, a close, a change of
    the line settings) on a thread of its own, and waits for it waitMs at most. Until
    the call is done, the node reads as busy to openExclusive in this process and
    keep (the port's lock file) stays held, so that other programs see the port as
    taken too. Nothing is ever killed: work that outlives the wait is left to finish.
*/
template<typename Work>
WorkEnd runBounded (NodeId node, std::shared_ptr<UucpLockFile> keep, int waitMs, Work work)
{
    auto& ports = portsAtWork();
    auto done = std::make_shared<bool> (false);

    {
        const std::lock_guard<std::mutex> hold (ports.mutex);
        ports.nodes.insert (node);
    }

    const auto finish = [&ports, node, done]
    {
        const std::lock_guard<std::mutex> hold (ports.mutex);
        ports.nodes.erase (ports.nodes.find (node));
        *done = true;
        ports.finished.notify_all();
    };

    std::thread worker;

    try
    {
        worker = startThread (
            [work, keep, finish]() mutable
            {
                work();
                keep.reset();
                finish();
            });
    }
    catch (...)
    {
        finish();
        return WorkEnd::noThread;
    }

    keep.reset();

    std::unique_lock<std::mutex> hold (ports.mutex);
    const bool inTime = ports.finished.wait_for (hold, std::chrono::milliseconds (waitMs), [&] { return *done; });
    hold.unlock();

    if (inTime)
    {
        worker.join();
        return WorkEnd::finished;
    }

    // The worker runs this module's code once the driver lets it go: a plugin
    // unloaded before then must not take that code away from under it. The module
    // stays loaded until the process ends instead, only after such a wait.
    worker.detach();
    keepThisModuleLoaded();
    return WorkEnd::stillRunning;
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
    // machine (every descriptor of every process): it gets a share of the open's
    // time, and stops at once when the calling thread is asked to exit. A look-up
    // that could not finish leaves the port to the lock and the exclusive mode, as
    // where /proc shows nothing; a thread asked to exit opens nothing.
    const auto openDeadline = now() + SerialPort::openWaitMs;

    if (isLockHeldOn (path) || isAtWorkHere (path))
        return SerialPort::invalidHandle;

    // Lock files and other openers matter for terminals only: /dev/null, say, is
    // open in most processes.
    const bool terminal = PortHolders::isTerminal (path);

    if (terminal && UucpLockFile::isHeld (path))
        return SerialPort::invalidHandle;

    if (terminal && PortHolders::findOtherProcess (path).processId != 0)
        return SerialPort::invalidHandle;

    if (juce::Thread::currentThreadShouldExit())
        return SerialPort::invalidHandle;

    NodeId node;

    if (! nodeOf (path, node))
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
    auto& ports = portsAtWork();

    const auto openWaitMs = juce::jmax (msUntil (openDeadline), SerialPort::openWaitMs - PortHolders::lookUpWaitMs);

    const auto end = runBounded (node, lockFile, openWaitMs,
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

    if (end == WorkEnd::noThread)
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

namespace
{
/** The line settings of configure(), applied on the calling thread. Once the
    caller has given up waiting for them (givenUp), no further request goes to the
    driver: the caller has closed the port, or is about to.
*/
void applyLineSettings (int fd, const std::atomic<bool>& givenUp)
{
    const auto goOn = [&givenUp]
    {
        if (givenUp.load())
            throw std::runtime_error (messages::cannotConfigureRate);
    };

    termios settings {};

    if (::tcgetattr (fd, &settings) != 0)
        throw std::runtime_error (messages::configurationFailed);

    makeRawLine (settings);

#ifdef B3000000
    static_assert (SerialPort::baudRate == 3000000, "the speed constant below must match the link's rate");
    constexpr speed_t lineSpeed = B3000000;

    if (::cfsetospeed (&settings, lineSpeed) != 0 || ::cfsetispeed (&settings, lineSpeed) != 0)
        throw std::runtime_error (messages::cannotConfigureRate);

    goOn();

    if (::tcsetattr (fd, TCSANOW, &settings) != 0)
        throw std::runtime_error (messages::cannotConfigureRate);

    // tcsetattr succeeds when any part of the request was applied, so the rate
    // is only trusted once it reads back.
    termios applied {};
    goOn();

    if (::tcgetattr (fd, &applied) != 0 || ::cfgetospeed (&applied) != lineSpeed
        || ::cfgetispeed (&applied) != lineSpeed)
        throw std::runtime_error (messages::cannotConfigureRate);
#else
    throw std::runtime_error (messages::cannotConfigureRate);
#endif

    // A pseudo-terminal has no modem lines and refuses the request; a real port
    // that refuses it would leave DTR or RTS raised.
    int modemLines = TIOCM_DTR | TIOCM_RTS;
    goOn();

    if (::ioctl (fd, TIOCMBIC, &modemLines) != 0 && errno != ENOTTY && errno != EINVAL)
        throw std::runtime_error (messages::cannotConfigureRate);
}

} // namespace

void configure (Handle handle)
{
    const int fd = descriptorOf (handle);

    // Each setting goes to the device as a USB control request on cdc_acm, which
    // a device that has stopped answering holds for seconds: the settings are made
    // by a thread of its own, waited for openWaitMs. One that is still waiting
    // then fails the configuration; the descriptor stays open for the caller to
    // close, and the port reads as busy until that thread is done with it.
    NodeId node;
    struct stat status
    {
    };

    if (::fstat (fd, &status) != 0)
        throw std::runtime_error (messages::configurationFailed);

    node = { status.st_dev, status.st_ino };

    auto& ports = portsAtWork();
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

    const auto end = runBounded (node, lockFile, SerialPort::openWaitMs,
                                 [own, failure, givenUp]
                                 {
                                     const struct Closer
                                     {
                                         int fd;
                                         ~Closer() { ::close (fd); }
                                     } closer { own };

                                     try
                                     {
                                         applyLineSettings (own, *givenUp);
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
    if (end == WorkEnd::noThread)
    {
        ::close (own);
        throw std::runtime_error (messages::configurationFailed);
    }

    if (end == WorkEnd::stillRunning)
    {
        givenUp->store (true);
        throw std::runtime_error (messages::cannotConfigureRate);
    }

    if (*failure != nullptr)
        throw std::runtime_error (*failure);
}

void refuseThreadStartForTesting (int startsBefore) noexcept
{
    threadStartsBeforeRefusal.store (startsBefore);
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
    auto& ports = portsAtWork();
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
    struct stat status
    {
    };

    if (::fstat (fd, &status) != 0
        || runBounded ({ status.st_dev, status.st_ino }, lockFile, SerialPort::closeWaitMs, [fd] { ::close (fd); })
               == WorkEnd::noThread)
        ::close (fd);
}

} // namespace kolt::native
