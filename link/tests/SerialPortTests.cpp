// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "link/Messages.h"
#include "link/SerialPort.h"
#include "link/native/SerialPortNative.h"
#include "link/tests/OpenWatch.h"
#include "link/tests/PseudoTerminal.h"
#include "tests/support/Waiting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace kolt
{
namespace
{
using test::OpenWatch;

/** A Linux pseudo-terminal takes about 16 KiB before its far end has to read;
    a frame twice as long cannot go out in one write call.
*/
constexpr std::size_t moreThanAPtyHolds = 32 * 1024;

using test::now;

/** The message an operation threw, or an empty string when it threw nothing. */
std::string failureOf (const std::function<void()>& operation)
{
    try
    {
        operation();
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }

    return {};
}

/** Bytes that differ from their neighbours and do not repeat every 256 bytes,
    so that a lost, doubled or reordered piece shows.
*/
Payload patternOf (std::size_t size)
{
    Payload bytes (size);

    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t> ((i * 7) ^ (i >> 8));

    return bytes;
}

/** Reads through the port until count bytes are in or timeoutMs has passed. */
Payload readThrough (SerialPort& port, std::size_t count, int timeoutMs = 2000)
{
    const auto deadline = now() + timeoutMs;
    Payload received;
    std::uint8_t chunk[SerialPort::readChunkSize];

    while (received.size() < count && now() < deadline)
    {
        const auto n = port.readChunk (chunk);
        received.insert (received.end(), chunk, chunk + n);
    }

    return received;
}

::testing::AssertionResult carriesBytesBothWays (SerialPort& port, PseudoTerminal& device)
{
    const Payload request { 0x51, 0x55, 0x01, 0x01 };
    const Payload answer { 0x51, 0x55, 0x01, 0x81 };

    try
    {
        port.writeAll (request);

        if (device.receive (request.size()) != request)
            return ::testing::AssertionFailure() << "the device did not receive what the port wrote";

        if (! device.send (answer) || readThrough (port, answer.size()) != answer)
            return ::testing::AssertionFailure() << "the port did not read what the device sent";
    }
    catch (const std::runtime_error& e)
    {
        return ::testing::AssertionFailure() << "the port failed: " << e.what();
    }

    return ::testing::AssertionSuccess();
}

/** The test name of a table case: its name field. */
template<typename Case>
std::string nameOf (const ::testing::TestParamInfo<Case>& testCase)
{
    return testCase.param.name;
}

bool descriptorIsOpen (int fd)
{
    return ::fcntl (fd, F_GETFD) != -1;
}

//==============================================================================
/** A pseudo-terminal with the port open on it; the test plays the device. */
class PortOnPty : public ::testing::Test
{
protected:
    void SetUp() override
    {
        port.openPort (pty.getPortPath());
        ASSERT_TRUE (port.isOpen());
    }

    int portDescriptor() const { return static_cast<int> (port.getNativeHandle()); }

    PseudoTerminal pty;
    SerialPort port;
};

//==============================================================================
// Exclusive ownership: while one holder has the port, nobody else gets it, from
// this process or from another, and the holder goes on undisturbed.

/** What a second opener got: "refused", "opened", or what went wrong instead. */
using OpenAttempt = std::string (*) (const juce::String& path);

constexpr const char* refused = "refused";
constexpr const char* opened = "opened";

std::string openWithAnotherHolder (const juce::String& path)
{
    SerialPort second;
    const auto failure = failureOf ([&] { second.openPort (path); });

    if (failure.empty())
        return opened;

    if (failure == messages::portBusy && ! second.isOpen())
        return refused;

    return failure + (second.isOpen() ? " (left open)" : "");
}

std::string openFromChildProcess (const juce::String& path)
{
    enum ChildResult
    {
        childRefused = 10,
        childOpened,
        childFailedOtherwise
    };

    const pid_t child = ::fork();

    if (child < 0)
        return "fork failed";

    if (child == 0)
    {
        const auto outcome = openWithAnotherHolder (path);
        ::_exit (outcome == refused ? childRefused : outcome == opened ? childOpened : childFailedOtherwise);
    }

    const auto deadline = now() + 5000;
    int status = 0;

    while (::waitpid (child, &status, WNOHANG) == 0)
    {
        if (now() > deadline)
        {
            ::kill (child, SIGKILL);
            ::waitpid (child, &status, 0);
            return "the child hung";
        }

        juce::Thread::sleep (5);
    }

    if (! WIFEXITED (status))
        return "the child crashed";

    switch (WEXITSTATUS (status))
    {
        case childRefused:
            return refused;
        case childOpened:
            return opened;
        default:
            return "the child's open failed otherwise";
    }
}

/** Another program guarding the port with an advisory lock, as pyserial's exclusive mode does. */
std::string openWithAdvisoryLock (const juce::String& path)
{
    const int fd = ::open (path.toRawUTF8(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);

    if (fd < 0)
        return refused;

    const bool locked = ::flock (fd, LOCK_EX | LOCK_NB) == 0;
    ::close (fd);
    return locked ? opened : refused;
}

struct ExclusivityCase
{
    const char* name;
    const char* description;
    OpenAttempt attempt;
};

void PrintTo (const ExclusivityCase& c, std::ostream* os)
{
    *os << c.description;
}

class Exclusivity : public PortOnPty, public ::testing::WithParamInterface<ExclusivityCase>
{
};

TEST_P (Exclusivity, SecondOpenerIsRefusedWhileTheHolderGoesOnThenGetsThePortOnceItIsClosed)
{
    const auto& c = GetParam();

    EXPECT_EQ (c.attempt (pty.getPortPath()), refused);

    EXPECT_TRUE (port.isOpen());
#ifdef TIOCGEXCL
    // The refused opener's descriptor was closed again; that must not have cleared
    // the holder's exclusive mode on the line.
    int exclusive = 0;
    ASSERT_EQ (::ioctl (portDescriptor(), TIOCGEXCL, &exclusive), 0);
    EXPECT_NE (exclusive, 0);
#endif
    EXPECT_TRUE (carriesBytesBothWays (port, pty));

    port.closePort();
    EXPECT_EQ (c.attempt (pty.getPortPath()), opened);
}

INSTANTIATE_TEST_SUITE_P (
    Openers, Exclusivity,
    ::testing::Values (
        ExclusivityCase { "AnotherHolderInThisProcess", "a second SerialPort in this process", openWithAnotherHolder },
        ExclusivityCase { "AnotherProcess", "a SerialPort in a child process", openFromChildProcess },
        ExclusivityCase { "AdvisoryLock", "a program taking the advisory lock on the device", openWithAdvisoryLock }),
    nameOf<ExclusivityCase>);

// On a real serial port every open raises DTR and RTS, and root passes TIOCEXCL:
// an opener refused only after opening the device would have changed the holder's
// line. (A pseudo-terminal has no modem lines; the guest of scripts/vm.sh reads
// them back on real drivers.)
TEST_F (PortOnPty, RefusedOpenersNeverOpenTheHeldDeviceFromThisProcessOrAnother)
{
    OpenWatch watch (pty.getPortPath());
    ASSERT_TRUE (watch.isWatching());

    EXPECT_EQ (openWithAnotherHolder (pty.getPortPath()), refused);
    EXPECT_EQ (openFromChildProcess (pty.getPortPath()), refused);
    EXPECT_EQ (watch.takeOpens(), 0);

    port.closePort();
    EXPECT_EQ (openWithAnotherHolder (pty.getPortPath()), opened);
    EXPECT_GE (watch.takeOpens(), 1) << "the watch saw no open at all";
}

TEST (HeldPortLock, GoesWithItsHolderWhenTheHolderDies)
{
    PseudoTerminal pty;
    int ready[2] = { -1, -1 };
    ASSERT_EQ (::pipe (ready), 0);

    const pid_t holder = ::fork();
    ASSERT_GE (holder, 0);

    if (holder == 0)
    {
        SerialPort port;
        const auto failure = failureOf ([&] { port.openPort (pty.getPortPath()); });
        const char result = failure.empty() ? 'y' : 'n';
        [[maybe_unused]] const auto written = ::write (ready[1], &result, 1);

        for (;;)
            ::pause();
    }

    ::close (ready[1]);
    char result = 0;
    pollfd wait { ready[0], POLLIN, 0 };
    const bool answered = ::poll (&wait, 1, 5000) == 1 && ::read (ready[0], &result, 1) == 1;
    ::close (ready[0]);

    EXPECT_TRUE (answered && result == 'y') << "the holder process did not open the port";
    EXPECT_EQ (openWithAnotherHolder (pty.getPortPath()), refused);

    ::kill (holder, SIGKILL);
    int status = 0;
    ::waitpid (holder, &status, 0);

    EXPECT_EQ (openWithAnotherHolder (pty.getPortPath()), opened);
}

//==============================================================================
// Ports that cannot be used: nothing there, or something that is not a terminal.

struct OpenFailureCase
{
    const char* name;
    const char* description;
    std::function<juce::String (const juce::File& regularFile)> portName;
    const char* expected;
    bool openAfterwards;
};

void PrintTo (const OpenFailureCase& c, std::ostream* os)
{
    *os << c.description;
}

class OpenFailures : public ::testing::TestWithParam<OpenFailureCase>
{
protected:
    void SetUp() override { ASSERT_TRUE (regularFile.getFile().create()); }

    juce::TemporaryFile regularFile { ".port" };
};

TEST_P (OpenFailures, GiveTheirMessageAndLeaveTheHolderAsTheyShould)
{
    const auto& c = GetParam();
    const auto name = c.portName (regularFile.getFile());
    SerialPort holder;

    EXPECT_EQ (failureOf ([&] { holder.openPort (name); }), c.expected);
    EXPECT_EQ (holder.isOpen(), c.openAfterwards);

    holder.closePort();
    EXPECT_FALSE (holder.isOpen());

    // Had the close left the descriptor (and its lock) behind, this would be refused as busy.
    SerialPort next;
    EXPECT_EQ (failureOf ([&] { next.openPort (name); }), c.expected);
}

INSTANTIATE_TEST_SUITE_P (
    Ports, OpenFailures,
    ::testing::Values (OpenFailureCase { "MissingPath", "a path where no device is",
                                         [] (const juce::File&) { return juce::String ("/dev/kolt-no-such-port"); },
                                         messages::portBusy, false },
                       OpenFailureCase { "MissingBareName", "a bare name no device in /dev has",
                                         [] (const juce::File&) { return juce::String ("kolt-no-such-port"); },
                                         messages::portBusy, false },
                       OpenFailureCase { "RegularFile", "a regular file",
                                         [] (const juce::File& file) { return file.getFullPathName(); },
                                         messages::configurationFailed, true },
                       OpenFailureCase { "DevNull", "/dev/null",
                                         [] (const juce::File&) { return juce::String ("/dev/null"); },
                                         messages::configurationFailed, true },
                       OpenFailureCase { "BareNameZero", "the bare name zero, which is /dev/zero",
                                         [] (const juce::File&) { return juce::String ("zero"); },
                                         messages::configurationFailed, true }),
    nameOf<OpenFailureCase>);

//==============================================================================
// The line settings, checked on the terminal itself.

/** Opens the port on a line left in the state an interactive terminal program
    would leave it (cooked, echoing, 7E2, both kinds of flow control), so that
    every setting has to be made rather than found.
*/
class LineSettings : public PortOnPty
{
protected:
    void SetUp() override
    {
        spoilLine();
        PortOnPty::SetUp();
    }

    void spoilLine()
    {
        const int fd = ::open (pty.getPortPath().toRawUTF8(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE (fd, 0);

        termios settings {};
        ASSERT_EQ (::tcgetattr (fd, &settings), 0);
        settings.c_iflag |= ICRNL | INLCR | IXON | IXOFF | IXANY | ISTRIP;
        settings.c_oflag |= OPOST | ONLCR;
        settings.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
        settings.c_cflag = (settings.c_cflag & ~static_cast<tcflag_t> (CSIZE)) | CS7 | PARENB | CSTOPB | CRTSCTS;
        settings.c_cc[VMIN] = 1;
        settings.c_cc[VTIME] = 5;
        ::cfsetspeed (&settings, B9600);
        EXPECT_EQ (::tcsetattr (fd, TCSANOW, &settings), 0);
        ::close (fd);
    }
};

TEST_F (LineSettings, AreRaw8N1At3MbaudWithoutFlowControl)
{
    termios line {};
    ASSERT_EQ (::tcgetattr (portDescriptor(), &line), 0);

    EXPECT_EQ (::cfgetospeed (&line), static_cast<speed_t> (B3000000));
    EXPECT_EQ (::cfgetispeed (&line), static_cast<speed_t> (B3000000));

    EXPECT_EQ (line.c_cflag & CSIZE, static_cast<tcflag_t> (CS8));
    EXPECT_EQ (line.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u) << "parity, two stop bits or RTS/CTS";
    EXPECT_EQ (line.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t> (CLOCAL | CREAD));

    EXPECT_EQ (line.c_iflag & (IXON | IXOFF | IXANY), 0u) << "XON/XOFF";
    EXPECT_EQ (line.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | PARMRK | BRKINT), 0u) << "input translation";
    EXPECT_EQ (line.c_oflag & OPOST, 0u) << "output translation";
    EXPECT_EQ (line.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u) << "line editing, echo or signals";

    EXPECT_EQ (line.c_cc[VMIN], 0);
    EXPECT_EQ (line.c_cc[VTIME], 0);
}

TEST_F (LineSettings, CarryEveryByteValueUnchangedBothWays)
{
    // All 256 values, among them the ones a terminal would act on: NUL, LF, CR,
    // XON (0x11), XOFF (0x13), DEL, 0xFF, and the interrupt, end-of-file and
    // suspend characters.
    Payload everyValue (256);
    std::iota (everyValue.begin(), everyValue.end(), std::uint8_t { 0 });

    ASSERT_TRUE (pty.send (everyValue));
    EXPECT_EQ (readThrough (port, everyValue.size()), everyValue);

    port.writeAll (everyValue);
    EXPECT_EQ (pty.receive (everyValue.size()), everyValue);

    // Nothing more may come back: no echo of what the device sent, no added CR.
    EXPECT_TRUE (pty.receive (1, 100).empty());
}

//==============================================================================
// Reading: bounded waits, early returns, purge.

using Reading = PortOnPty;

TEST_F (Reading, IdleReadWaitsAboutTheReadWaitAndReturnsNothing)
{
    std::uint8_t buffer[SerialPort::readChunkSize];

    const auto start = now();
    EXPECT_EQ (port.readChunk (buffer), 0u);
    const auto waited = now() - start;

    EXPECT_GE (waited, SerialPort::readWaitMs - 10);
    EXPECT_LT (waited, 500);
}

TEST_F (Reading, ReturnsAsSoonAsBytesArrive)
{
    const Payload arriving { 0x51, 0x55, 0x01, 0x82 };
    std::uint8_t buffer[SerialPort::readChunkSize];

    // The device answers 10 ms into a read. On a loaded machine the answer can
    // come after the read has already given up, so a few tries are allowed; a
    // read that sits out its whole wait before looking fails every one of them.
    bool returnedEarlyWithTheBytes = false;

    for (int attempt = 0; attempt < 5 && ! returnedEarlyWithTheBytes; ++attempt)
    {
        std::thread device (
            [this, &arriving]
            {
                juce::Thread::sleep (10);
                pty.send (arriving);
            });

        std::size_t n = 0;
        const auto start = now();
        const auto failure = failureOf ([&] { n = port.readChunk (buffer); });
        const auto waited = now() - start;
        device.join();

        ASSERT_EQ (failure, "");
        const Payload received (buffer, buffer + n);

        if (! received.empty())
        {
            ASSERT_EQ (received, arriving);
            returnedEarlyWithTheBytes = waited < SerialPort::readWaitMs;
        }
        else
        {
            ASSERT_EQ (readThrough (port, arriving.size()), arriving) << "the late answer must still arrive";
        }
    }

    EXPECT_TRUE (returnedEarlyWithTheBytes);
}

TEST_F (Reading, PurgeDropsPendingInput)
{
    ASSERT_TRUE (pty.send (Payload (100, 0xEE)));

    // Wait until the bytes are in the port's input queue before they are dropped.
    pollfd input { portDescriptor(), POLLIN, 0 };
    ASSERT_EQ (::poll (&input, 1, 2000), 1);

    port.purgePort();

    std::uint8_t buffer[SerialPort::readChunkSize];
    EXPECT_EQ (port.readChunk (buffer), 0u);
    EXPECT_TRUE (carriesBytesBothWays (port, pty));
}

//==============================================================================
// Writing: frames bigger than the line takes at once.

using Writing = PortOnPty;

TEST_F (Writing, FrameTakenInSeveralPartialWritesArrivesWholeAndInOrder)
{
    const auto frame = patternOf (moreThanAPtyHolds);
    Payload received;

    std::thread slowDevice (
        [this, &received, size = frame.size()]
        {
            const auto deadline = now() + 5000;

            while (received.size() < size && now() < deadline)
            {
                const auto piece = pty.receive (std::min<std::size_t> (4096, size - received.size()), 50);
                received.insert (received.end(), piece.begin(), piece.end());
                juce::Thread::sleep (1);
            }
        });

    const auto failure = failureOf ([&] { port.writeAll (frame); });
    slowDevice.join();

    EXPECT_EQ (failure, "");
    EXPECT_EQ (received.size(), frame.size());
    EXPECT_TRUE (received == frame) << "the frame arrived changed or out of order";
}

TEST_F (Writing, FarEndThatNeverReadsEndsInWriteTimeoutAfterTheBudget)
{
    const auto start = now();
    EXPECT_EQ (failureOf ([&] { port.writeAll (patternOf (moreThanAPtyHolds)); }), messages::writeTimeout);
    const auto took = now() - start;

    EXPECT_GE (took, SerialPort::writeBudgetMs);
    EXPECT_LT (took, 1500) << "the budget plus one write call's wait, with room to spare";
}

//==============================================================================
// Closing and reopening.

using Lifecycle = PortOnPty;

TEST_F (Lifecycle, ClosingTwiceClosesTheDescriptorOnce)
{
    port.closePort();
    EXPECT_FALSE (port.isOpen());

    // The freed descriptor number goes to someone else; a second close must not take it away.
    const int other = ::open ("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE (other, 0);

    port.closePort();
    EXPECT_FALSE (port.isOpen());
    EXPECT_TRUE (descriptorIsOpen (other));
    ::close (other);
}

TEST_F (Lifecycle, ReopeningClosesTheHeldPortFirst)
{
    // The same port again: had the old descriptor stayed, its lock would refuse this.
    EXPECT_EQ (failureOf ([&] { port.openPort (pty.getPortPath()); }), "");
    EXPECT_TRUE (carriesBytesBothWays (port, pty));

    // Another port: the first is free for someone else afterwards.
    PseudoTerminal secondPty;
    port.openPort (secondPty.getPortPath());
    EXPECT_TRUE (carriesBytesBothWays (port, secondPty));

    SerialPort third;
    EXPECT_EQ (failureOf ([&] { third.openPort (pty.getPortPath()); }), "");
    EXPECT_TRUE (carriesBytesBothWays (third, pty));
}

TEST_F (Lifecycle, BareNameMeansTheDeviceDirectory)
{
    const auto bareName = "kolt-port-test-" + juce::String (::getpid());
    const juce::File alias ("/dev/" + bareName);

    if (::symlink (pty.getPortPath().toRawUTF8(), alias.getFullPathName().toRawUTF8()) != 0)
        GTEST_SKIP() << "cannot add a name to /dev here (needs root)";

    struct AliasRemover
    {
        const juce::File& alias;
        ~AliasRemover() { ::unlink (alias.getFullPathName().toRawUTF8()); }
    } removeAlias { alias };

    port.closePort();
    EXPECT_EQ (failureOf ([&] { port.openPort (bareName); }), "");
    EXPECT_TRUE (carriesBytesBothWays (port, pty));
}

/** A descriptor whose close() the kernel holds up for holdSeconds: a TCP connection
    over loopback with lingering on and data its peer never reads, as a driver holds
    the close of a terminal whose device stopped taking data or is being removed.
*/
struct CloseHeldUp
{
    static constexpr int holdSeconds = 5;

    CloseHeldUp()
    {
        const int listener = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t length = sizeof (address);

        if (listener < 0 || ::bind (listener, reinterpret_cast<sockaddr*> (&address), length) != 0
            || ::listen (listener, 1) != 0
            || ::getsockname (listener, reinterpret_cast<sockaddr*> (&address), &length) != 0)
            return;

        held = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);

        if (held >= 0 && ::connect (held, reinterpret_cast<sockaddr*> (&address), length) == 0)
            peer = ::accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC);

        ::close (listener);

        const linger holdOnClose { 1, holdSeconds };
        ::setsockopt (held, SOL_SOCKET, SO_LINGER, &holdOnClose, sizeof (holdOnClose));
        ::fcntl (held, F_SETFL, O_NONBLOCK);

        // Until both the peer's receive buffer and this end's send buffer are full.
        const Payload chunk (64 * 1024, 0x55);

        while (::write (held, chunk.data(), chunk.size()) > 0)
        {
        }

        ::fcntl (held, F_SETFL, 0);
    }

    ~CloseHeldUp()
    {
        if (peer >= 0)
            ::close (peer);
    }

    bool isReady() const { return held >= 0 && peer >= 0; }

    /** Whether the peer, reading everything now, sees the connection end (the held
        close finished) within timeoutMs.
    */
    bool peerSeesTheEndWithin (int timeoutMs) const
    {
        const auto deadline = now() + timeoutMs;
        std::vector<std::uint8_t> chunk (64 * 1024);
        pollfd request { peer, POLLIN, 0 };

        while (now() < deadline)
        {
            request.revents = 0;

            if (::poll (&request, 1, 50) > 0 && ::read (peer, chunk.data(), chunk.size()) <= 0)
                return true;
        }

        return false;
    }

    int held = -1;
    int peer = -1;
};

// The link's destruction waits a bounded time for its worker, and the worker closes
// the port on its way out: a close the driver holds up must not hold the worker.
TEST (HeldUpClose, ReturnsWithinTheCloseWaitAndFinishesInTheBackground)
{
    CloseHeldUp fixture;
    ASSERT_TRUE (fixture.isReady());

    const auto start = now();
    native::close (static_cast<native::Handle> (fixture.held));
    const auto took = now() - start;

    EXPECT_GE (took, SerialPort::closeWaitMs - 50) << "the close was not held up: the fixture shows nothing";
    EXPECT_LT (took, CloseHeldUp::holdSeconds * 1000 - 1000) << "close() waited for the held-up close";
    EXPECT_TRUE (fixture.peerSeesTheEndWithin (10000)) << "the descriptor was never closed";
}

//==============================================================================
// A device that goes away while the port is open.

using VanishedDevice = PortOnPty;

TEST_F (VanishedDevice, ReadFailsAtOnceAndWritesFail)
{
    pty.closeDeviceEnd();
    std::uint8_t buffer[SerialPort::readChunkSize];

    // A single call: a port that reported "nothing yet" here would leave the
    // caller looping on empty reads until its own time-out.
    const auto start = now();
    EXPECT_EQ (failureOf ([&] { port.readChunk (buffer); }), messages::readFailed);
    EXPECT_LT (now() - start, 1000);

    EXPECT_EQ (failureOf ([&] { port.writeAll ({ 0x51, 0x55, 0x01, 0x01 }); }), messages::writeFailed);
    EXPECT_TRUE (port.isOpen()) << "failures leave closing to the caller";
}

} // namespace
} // namespace kolt
