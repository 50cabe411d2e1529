// QuorvanKoltSim: a simulated QUORVAN device on a pseudo-terminal.
//
// Prints the terminal's path as the first line of standard output, then serves
// until SIGINT or SIGTERM and exits 0. Wrong options: one line on standard
// error and exit 2.

#include "sim/SimulatedDevice.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{

constexpr const char* programName = "QuorvanKoltSim";

constexpr int exitOk = 0;
constexpr int exitFailure = 1;
constexpr int exitBadArguments = 2;

constexpr const char* usageText = "Usage: QuorvanKoltSim [options]\n"
                                  "\n"
                                  "A simulated QUORVAN device on a pseudo-terminal. Prints the terminal's path as\n"
                                  "the first line of standard output, then answers a host on it until SIGINT or\n"
                                  "SIGTERM. Numbers are decimal or 0x-prefixed hexadecimal.\n"
                                  "\n"
                                  "  --help                  show this help and exit\n"
                                  "  --link PATH             also make PATH a symbolic link to the terminal\n"
                                  "                          (an existing link is replaced; removed on exit)\n"
                                  "  --trace                 write every request and answer to standard error\n"
                                  "  --wire-rate             pace answers at 3,000,000 baud 8N1 (the default)\n"
                                  "  --no-wire-rate          answer as fast as the terminal allows\n"
                                  "  --set ID=VALUE          start control ID at VALUE (repeatable)\n"
                                  "\n"
                                  "What the device reports:\n"
                                  "  --identity TEXT         answer to identify (default QUORVAN/1)\n"
                                  "  --sample-rate N         status: sample rate in Hz (default 48000)\n"
                                  "  --firmware N            status: firmware id (default 59391)\n"
                                  "  --line-in N             status: line-in flag (default 1)\n"
                                  "  --losses N              status: losses counter (default 0)\n"
                                  "  --errors N              status: errors counter (default 0)\n"
                                  "  --raise-counters-ms N   status: both counters rise by one every N ms\n"
                                  "                          (default 0: they stay)\n"
                                  "  --status-length N       status record length in bytes (default 32)\n"
                                  "  --control-length N      control block length in bytes (default 110)\n"
                                  "  --expanded-length N     expanded control block length in bytes (default 64)\n"
                                  "\n"
                                  "Faults:\n"
                                  "  --silent                never answer\n"
                                  "  --answer-limit N        answer N requests, then never again\n"
                                  "  --delay-ms N            answer N ms after the request's last byte\n"
                                  "  --fault-command N       the corruptions below hit answers to command N only\n"
                                  "                          (default 0: every command)\n"
                                  "  --corrupt-checksum      answers carry a wrong checksum\n"
                                  "  --corrupt-sequence      answers carry a wrong sequence number\n"
                                  "  --corrupt-command       answers lack the answer bit in their command byte\n"
                                  "  --corrupt-header        answers start with a wrong magic byte\n"
                                  "  --oversize-length       answers declare a payload length of 1025\n"
                                  "  --stray-byte-command N  answers to command N carry one byte too many\n"
                                  "                          (default 0: none)\n"
                                  "  --pieces N              deliver each answer in N pieces ...\n"
                                  "  --piece-gap-ms N        ... N ms apart (default 0)\n"
                                  "  --ignore-writes         answer setControl without storing the value\n"
                                  "  --hang-up-after N       answer N requests; the next one makes the port vanish\n";

/** Thrown for a wrong command line; what() is the one line to print. */
struct BadArguments : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

/** What the command line asked for. */
struct Options
{
    kolt::sim::DeviceSettings settings;
    std::vector<std::pair<int, int>> initialValues;
    std::string linkPath;
    bool trace = false;
    bool help = false;
};

/** Parses a whole decimal or 0x-prefixed hexadecimal number within [minimum, maximum]. */
std::optional<long long> parseNumber (const std::string& text, long long minimum, long long maximum)
{
    if (text.empty() || text.size() > 20)
        return std::nullopt;

    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const auto digits = hex ? text.substr (2) : text;

    if (digits.find_first_not_of (hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
        return std::nullopt;

    errno = 0;
    char* end = nullptr;
    const auto value = std::strtoll (digits.c_str(), &end, hex ? 16 : 10);

    if (errno != 0 || *end != '\0' || value < minimum || value > maximum)
        return std::nullopt;

    return value;
}

long long numberArgument (const std::string& option, const std::string& text, long long minimum, long long maximum)
{
    if (auto value = parseNumber (text, minimum, maximum))
        return *value;

    throw BadArguments (option + " needs a number from " + std::to_string (minimum) + " to " + std::to_string (maximum)
                        + ", not '" + text + "'");
}

std::pair<int, int> controlAssignment (const std::string& text)
{
    const auto equals = text.find ('=');
    const auto id = equals == std::string::npos ? std::nullopt : parseNumber (text.substr (0, equals), 0, 0xFFFF);
    const auto value = equals == std::string::npos ? std::nullopt : parseNumber (text.substr (equals + 1), 0, 0xFFFF);

    if (! id || ! value)
        throw BadArguments ("--set needs ID=VALUE with both from 0 to 65535, not '" + text + "'");

    return { static_cast<int> (*id), static_cast<int> (*value) };
}

Options parseOptions (const std::vector<std::string>& arguments)
{
    using Settings = kolt::sim::DeviceSettings;

    constexpr long long maxInt = std::numeric_limits<int>::max();
    constexpr long long maxU16 = 0xFFFF;
    constexpr long long maxU32 = 0xFFFFFFFFLL;
    constexpr long long maxCommand = 0xFF;

    Options options;
    options.settings.wireRate = true;
    auto& s = options.settings;

    const std::map<std::string, std::function<void()>> flags {
        { "--help", [&] { options.help = true; } },
        { "--trace", [&] { options.trace = true; } },
        { "--wire-rate", [&] { s.wireRate = true; } },
        { "--no-wire-rate", [&] { s.wireRate = false; } },
        { "--silent", [&] { s.silent = true; } },
        { "--corrupt-checksum", [&] { s.corruptChecksum = true; } },
        { "--corrupt-sequence", [&] { s.corruptSequence = true; } },
        { "--corrupt-command", [&] { s.corruptCommand = true; } },
        { "--corrupt-header", [&] { s.corruptHeader = true; } },
        { "--oversize-length", [&] { s.oversizeLength = true; } },
        { "--ignore-writes", [&] { s.ignoreWrites = true; } },
    };

    using Setter = std::function<void (const std::string& option, const std::string& value)>;

    const auto number = [&s] (auto Settings::*field, long long minimum, long long maximum) -> Setter
    {
        return [=, &s] (const std::string& option, const std::string& value)
        {
            using Field = std::remove_reference_t<decltype (s.*field)>;
            s.*field = static_cast<Field> (numberArgument (option, value, minimum, maximum));
        };
    };

    const std::map<std::string, Setter> valued {
        { "--link", [&] (auto&, auto& value) { options.linkPath = value; } },
        { "--set", [&] (auto&, auto& value) { options.initialValues.push_back (controlAssignment (value)); } },
        { "--identity", [&] (auto&, auto& value) { s.identity = value; } },
        { "--sample-rate", number (&Settings::sampleRate, 0, maxU32) },
        { "--firmware", number (&Settings::firmwareId, 0, maxU16) },
        { "--line-in", number (&Settings::lineIn, 0, maxU16) },
        { "--losses", number (&Settings::losses, 0, maxU32) },
        { "--errors", number (&Settings::errors, 0, maxU32) },
        { "--raise-counters-ms", number (&Settings::raiseCountersMs, 0, maxInt) },
        { "--status-length", number (&Settings::statusLength, 0, maxU16) },
        { "--control-length", number (&Settings::controlBlockLength, 0, maxU16) },
        { "--expanded-length", number (&Settings::expandedBlockLength, 0, maxU16) },
        { "--answer-limit", number (&Settings::answerLimit, 0, maxInt) },
        { "--delay-ms", number (&Settings::delayMs, 0, maxInt) },
        { "--fault-command", number (&Settings::faultCommand, 0, maxCommand) },
        { "--stray-byte-command", number (&Settings::strayByteCommand, 0, maxCommand) },
        { "--pieces", number (&Settings::pieces, 1, maxU16) },
        { "--piece-gap-ms", number (&Settings::pieceGapMs, 0, maxInt) },
        { "--hang-up-after", number (&Settings::hangUpAfter, 0, maxInt) },
    };

    for (std::size_t i = 0; i < arguments.size(); ++i)
    {
        auto option = arguments[i];
        std::optional<std::string> inlineValue;

        // --option=value is taken as well as --option value.
        if (const auto equals = option.find ('='); option.rfind ("--", 0) == 0 && equals != std::string::npos)
        {
            inlineValue = option.substr (equals + 1);
            option.resize (equals);
        }

        if (auto flag = flags.find (option); flag != flags.end() && ! inlineValue)
        {
            flag->second();
            continue;
        }

        const auto setter = valued.find (option);

        if (setter == valued.end())
        {
            if (flags.count (option) != 0)
                throw BadArguments (option + " takes no value");

            throw BadArguments ((option.rfind ("-", 0) == 0 ? "unknown option '" : "unexpected argument '")
                                + arguments[i] + "' (see --help)");
        }

        if (! inlineValue && i + 1 == arguments.size())
            throw BadArguments (option + " needs a value");

        setter->second (option, inlineValue ? *inlineValue : arguments[++i]);
    }

    return options;
}

/** The symbolic link of --link: made over any link of that name, removed when this goes. */
class PortLink
{
public:
    PortLink (std::string linkPath, const std::string& target)
        : path (std::move (linkPath))
    {
        struct stat existing
        {
        };

        // Replacing a link is expected (a previous run may have left one); anything else stays.
        if (::lstat (path.c_str(), &existing) == 0 && S_ISLNK (existing.st_mode))
            ::unlink (path.c_str());

        if (::symlink (target.c_str(), path.c_str()) != 0)
            throw std::runtime_error ("cannot make the link " + path + ": " + std::strerror (errno));
    }

    ~PortLink() { ::unlink (path.c_str()); }

private:
    std::string path;

    JUCE_DECLARE_NON_COPYABLE (PortLink)
};

int runDevice (const Options& options)
{
    // Blocked before the device's thread starts, so that only sigwait below takes them.
    sigset_t stopSignals;
    sigemptyset (&stopSignals);
    sigaddset (&stopSignals, SIGINT);
    sigaddset (&stopSignals, SIGTERM);
    pthread_sigmask (SIG_BLOCK, &stopSignals, nullptr);

    // A reader of the trace that goes away must not end the device.
    std::signal (SIGPIPE, SIG_IGN);

    kolt::sim::SimulatedDevice device (options.settings);

    for (auto& [id, value] : options.initialValues)
        device.setControl (id, value);

    if (options.trace)
        device.setTraceSink ([] (const juce::String& line) { std::fprintf (stderr, "%s\n", line.toRawUTF8()); });

    const auto portPath = device.getPortPath().toStdString();
    std::optional<PortLink> link;

    if (! options.linkPath.empty())
        link.emplace (options.linkPath, portPath);

    std::printf ("%s\n", portPath.c_str());
    std::fflush (stdout);

    int received = 0;
    sigwait (&stopSignals, &received);
    return exitOk;
}

} // namespace

int main (int argc, char* argv[])
{
    Options options;

    try
    {
        options = parseOptions (std::vector<std::string> (argv + 1, argv + argc));
    }
    catch (const BadArguments& e)
    {
        std::fprintf (stderr, "%s: %s\n", programName, e.what());
        return exitBadArguments;
    }

    if (options.help)
    {
        std::fputs (usageText, stdout);
        return exitOk;
    }

    try
    {
        return runDevice (options);
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "%s: %s\n", programName, e.what());
        return exitFailure;
    }
}
