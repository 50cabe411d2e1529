// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
// QuorvanKoltSim: a simulated QUORVAN device on a pseudo-terminal (or on an
// existing terminal device, with --device).
//
// Prints the terminal's path as the first line of standard output, then serves
// until SIGINT or SIGTERM and exits 0. Wrong options: one line on standard
// error and exit 2. The command line goes through juce::ConsoleApplication (--help
// or a run) and juce::ArgumentList; one table of options drives both the parsing
// and the --help text.

#include "controls/ControlBlocks.h"
#include "controls/ControlTable.h"
#include "link/Version.h"
#include "sim/SimulatedDevice.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <pthread.h>
#include <string>
#include <tuple>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{

constexpr const char* programName = "QuorvanKoltSim";

constexpr int exitFailure = 1;
constexpr int exitBadArguments = 2;

constexpr const char* summaryText = "Usage: QuorvanKoltSim [options]\n"
                                    "\n"
                                    "A simulated QUORVAN device on a pseudo-terminal. Prints the terminal's path as\n"
                                    "the first line of standard output, then answers a host on it until SIGINT or\n"
                                    "SIGTERM. Numbers are decimal or 0x-prefixed hexadecimal; an option's value\n"
                                    "follows it (--delay-ms 50) or is joined to it (--delay-ms=50).\n";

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
    std::string devicePath;
    bool trace = false;
    bool help = false;
    bool version = false;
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

/** ID=VALUE for one of the device's controls, VALUE within what the device holds for
    it: two bytes, or one for the byte-wide control.
*/
std::pair<int, int> controlAssignment (const std::string& text)
{
    const auto equals = text.find ('=');
    const auto id = equals == std::string::npos ? std::nullopt : parseNumber (text.substr (0, equals), 0, 0xFFFF);
    const auto value = equals == std::string::npos ? std::nullopt : parseNumber (text.substr (equals + 1), 0, 0xFFFF);

    if (! id || ! value)
        throw BadArguments ("--set needs ID=VALUE with both from 0 to 65535, not '" + text + "'");

    if (kolt::findControl (static_cast<int> (*id)) == nullptr)
        throw BadArguments ("--set: the device has no control " + std::to_string (*id) + ", in '" + text + "'");

    const auto largest = *id == kolt::controlBlocks::byteControlId ? 0xFF : 0xFFFF;

    if (*value > largest)
        throw BadArguments ("--set: control " + std::to_string (*id) + " holds 0 to " + std::to_string (largest)
                            + ", not " + std::to_string (*value));

    return { static_cast<int> (*id), static_cast<int> (*value) };
}

/** One option of the command line: its name, the name of its value (empty for a
    flag), its help text, and what it does to the options being built. A help text
    of several lines is indented as one block. */
struct OptionSpec
{
    const char* name;
    const char* valueName;
    const char* help;
    std::function<void (const std::string& value)> apply;
};

/** The options in the order --help shows them, each group under its heading. */
struct OptionGroup
{
    const char* heading;
    std::vector<OptionSpec> options;
};

std::vector<OptionGroup> optionGroups (Options& options)
{
    using Settings = kolt::sim::DeviceSettings;

    constexpr long long maxInt = std::numeric_limits<int>::max();
    constexpr long long maxU16 = 0xFFFF;
    constexpr long long maxU32 = 0xFFFFFFFFLL;
    constexpr long long maxCommand = 0xFF;

    auto& s = options.settings;

    const auto set = [&s] (auto Settings::*field, auto value)
    { return [&s, field, value] (auto&) { s.*field = value; }; };

    const auto number = [&s] (const char* option, auto Settings::*field, long long minimum, long long maximum)
    {
        return [&s, option, field, minimum, maximum] (const std::string& value)
        {
            using Field = std::remove_reference_t<decltype (s.*field)>;
            s.*field = static_cast<Field> (numberArgument (option, value, minimum, maximum));
        };
    };

    return {
        { "",
          {
              { "--help", "", "show this help and exit", [&] (auto&) { options.help = true; } },
              { "--version", "", "show the version and exit", [&] (auto&) { options.version = true; } },
              { "--link", "PATH",
                "also make PATH a symbolic link to the terminal\n(an existing link is replaced; removed on exit\nif it "
                "is still the link this simulator made, and\nwhen the port vanishes, as udev removes a\nby-id link on "
                "unplug)",
                [&] (auto& value) { options.linkPath = value; } },
              { "--device", "PATH",
                "serve the existing terminal device PATH (e.g. a USB\ngadget's /dev/ttyGS0) instead of a "
                "pseudo-terminal;\nwhen it goes away, serve it again once it is back",
                [&] (auto& value) { options.devicePath = value; } },
              { "--trace", "", "write every request and answer to standard error",
                [&] (auto&) { options.trace = true; } },
              { "--wire-rate", "", "pace answers at 3,000,000 baud 8N1 (the default)",
                set (&Settings::wireRate, true) },
              { "--no-wire-rate", "", "answer as fast as the terminal allows", set (&Settings::wireRate, false) },
              { "--set", "ID=VALUE",
                "start control ID at VALUE (repeatable; ID one of\nthe 44 controls, VALUE 0 to 65535, "
                "0 to 255\nfor control 32; man QuorvanKoltSim lists the\ncontrols)",
                [&] (auto& value) { options.initialValues.push_back (controlAssignment (value)); } },
          } },
        { "What the device reports:",
          {
              { "--identity", "TEXT", "answer to identify (default QUORVAN/1)",
                [&s] (auto& value) { s.identity = value; } },
              { "--sample-rate", "N", "status: sample rate in Hz (default 48000)",
                number ("--sample-rate", &Settings::sampleRate, 0, maxU32) },
              { "--firmware", "N", "status: firmware id (default 59391)",
                number ("--firmware", &Settings::firmwareId, 0, maxU16) },
              { "--line-in", "N", "status: line-in flag (default 1)",
                number ("--line-in", &Settings::lineIn, 0, maxU16) },
              { "--losses", "N", "status: losses counter (default 0)",
                number ("--losses", &Settings::losses, 0, maxU32) },
              { "--errors", "N", "status: errors counter (default 0)",
                number ("--errors", &Settings::errors, 0, maxU32) },
              { "--raise-counters-ms", "N", "status: both counters rise by one every N ms\n(default 0: they stay)",
                number ("--raise-counters-ms", &Settings::raiseCountersMs, 0, maxInt) },
              { "--status-length", "N", "status record length in bytes (default 32)",
                number ("--status-length", &Settings::statusLength, 0, maxU16) },
              { "--control-length", "N", "control block length in bytes (default 110)",
                number ("--control-length", &Settings::controlBlockLength, 0, maxU16) },
              { "--expanded-length", "N", "expanded control block length in bytes (default 64)",
                number ("--expanded-length", &Settings::expandedBlockLength, 0, maxU16) },
          } },
        { "Faults:",
          {
              { "--silent", "", "never answer", set (&Settings::silent, true) },
              { "--answer-limit", "N", "answer N requests, then never again",
                number ("--answer-limit", &Settings::answerLimit, 0, maxInt) },
              { "--delay-ms", "N", "answer N ms after the request's last byte",
                number ("--delay-ms", &Settings::delayMs, 0, maxInt) },
              { "--fault-command", "N",
                "the corruptions below hit answers to command N only\n(default 0: every command)",
                number ("--fault-command", &Settings::faultCommand, 0, maxCommand) },
              { "--corrupt-checksum", "", "answers carry a wrong checksum", set (&Settings::corruptChecksum, true) },
              { "--corrupt-sequence", "", "answers carry a wrong sequence number",
                set (&Settings::corruptSequence, true) },
              { "--corrupt-command", "", "answers lack the answer bit in their command byte",
                set (&Settings::corruptCommand, true) },
              { "--corrupt-header", "", "answers start with a wrong magic byte", set (&Settings::corruptHeader, true) },
              { "--oversize-length", "", "answers declare a payload length of 1025",
                set (&Settings::oversizeLength, true) },
              { "--stray-byte-command", "N", "answers to command N carry one byte too many\n(default 0: none)",
                number ("--stray-byte-command", &Settings::strayByteCommand, 0, maxCommand) },
              { "--pieces", "N", "deliver each answer in N pieces ...",
                number ("--pieces", &Settings::pieces, 1, maxU16) },
              { "--piece-gap-ms", "N", "... N ms apart (default 0)",
                number ("--piece-gap-ms", &Settings::pieceGapMs, 0, maxInt) },
              { "--ignore-writes", "", "answer setControl without storing the value",
                set (&Settings::ignoreWrites, true) },
              { "--hang-up-after", "N", "answer N requests; the next one makes the port\nvanish (and removes the --link)",
                number ("--hang-up-after", &Settings::hangUpAfter, 0, maxInt) },
          } },
    };
}

juce::String helpText()
{
    constexpr int nameColumnWidth = 26;

    Options unused;
    juce::String text (summaryText);

    for (auto& group : optionGroups (unused))
    {
        text << "\n";

        if (*group.heading != 0)
            text << group.heading << "\n";

        for (auto& option : group.options)
        {
            const auto nameAndValue = ("  " + juce::String (option.name) + " " + option.valueName).trimEnd();
            const auto indent = juce::String::repeatedString (" ", nameColumnWidth);
            const auto help = juce::String (option.help).replace ("\n", "\n" + indent);
            text << nameAndValue.paddedRight (' ', nameColumnWidth - 2) << "  " << help << "\n";
        }
    }

    return text;
}

/** Reads the command line's options in order, a later one overriding an earlier one. */
Options parseOptions (const juce::ArgumentList& arguments)
{
    Options options;
    options.settings.wireRate = true;

    std::vector<OptionSpec> specs;

    for (auto& group : optionGroups (options))
        for (auto& option : group.options)
            specs.push_back (std::move (option));

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto argument = arguments[i];

        const auto known = std::find_if (specs.begin(), specs.end(),
                                         [&] (const OptionSpec& o) { return argument.isLongOption (o.name); });

        if (known == specs.end())
            throw BadArguments ((argument.isOption() ? "unknown option '" : "unexpected argument '")
                                + argument.text.toStdString() + "' (see --help)");

        const bool joinedValue = argument.text.containsChar ('=');

        if (*known->valueName == 0)
        {
            if (joinedValue)
                throw BadArguments (std::string (known->name) + " takes no value");

            known->apply ({});
            continue;
        }

        if (joinedValue)
            known->apply (argument.getLongOptionValue().toStdString());
        else if (i + 1 < arguments.size())
            known->apply (arguments[++i].text.toStdString());
        else
            throw BadArguments (std::string (known->name) + " needs a value");
    }

    return options;
}

/** The symbolic link of --link: made over any link of that name, and removed when
    this goes if it is still the very link made here. Another simulator may have taken
    the name over meanwhile, even with a link to the same terminal path (a terminal
    that hung up frees its number for the next one); its link stays.
*/
class PortLink
{
public:
    PortLink (std::string linkPath, const std::string& target)
        : path (std::move (linkPath))
        , targetPath (target)
    {
        struct stat existing
        {
        };

        // Replacing a link is expected (a previous run may have left one); anything else stays.
        if (::lstat (path.c_str(), &existing) == 0 && S_ISLNK (existing.st_mode))
            ::unlink (path.c_str());

        if (::symlink (target.c_str(), path.c_str()) != 0)
            throw std::runtime_error ("cannot make the link " + path + ": " + std::strerror (errno));

        made = identityOf (path);
    }

    ~PortLink()
    {
        std::vector<char> text (targetPath.size() + 2);
        const auto length = ::readlink (path.c_str(), text.data(), text.size());

        if (length >= 0 && std::string (text.data(), static_cast<std::size_t> (length)) == targetPath
            && made.has_value() && identityOf (path) == made)
            ::unlink (path.c_str());
    }

private:
    /** The link itself, not what it points to: a link made later in its place is a new
        file, with a new inode or at least a new change time.
    */
    using Identity = std::tuple<dev_t, ino_t, time_t, long>;

    static std::optional<Identity> identityOf (const std::string& linkPath)
    {
        struct stat link
        {
        };

        if (::lstat (linkPath.c_str(), &link) != 0 || ! S_ISLNK (link.st_mode))
            return std::nullopt;

        return Identity { link.st_dev, link.st_ino, link.st_ctim.tv_sec, link.st_ctim.tv_nsec };
    }

    std::string path, targetPath;
    std::optional<Identity> made;

    JUCE_DECLARE_NON_COPYABLE (PortLink)
};

void runDevice (const Options& options)
{
    // Blocked before the device's thread starts, so that only sigwait below takes them.
    sigset_t stopSignals;
    sigemptyset (&stopSignals);
    sigaddset (&stopSignals, SIGINT);
    sigaddset (&stopSignals, SIGTERM);
    pthread_sigmask (SIG_BLOCK, &stopSignals, nullptr);

    // A reader of the trace that goes away must not end the device.
    std::signal (SIGPIPE, SIG_IGN);

    kolt::sim::SimulatedDevice device (options.settings, options.devicePath);

    for (auto& [id, value] : options.initialValues)
        device.setControl (id, value);

    if (options.trace)
        device.setTraceSink ([] (const juce::String& line) { std::fprintf (stderr, "%s\n", line.toRawUTF8()); });

    const auto portPath = device.getPortPath().toStdString();
    std::optional<PortLink> link;

    if (! options.linkPath.empty())
        link.emplace (options.linkPath, portPath);

    // Stop signals are looked for every retryWait: in between, a device that hung up
    // loses its link, and a served device that went away (a gadget unplugged) is
    // opened again once it is back: once its path names a new node. Opening the old
    // one while it is being removed would hold up its removal. A new node can reuse the old one's inode
    // number (a pseudo-terminal's is its index), but not its creation time.
    constexpr long deviceRetryNs = 100 * 1000 * 1000;
    const timespec retryWait { 0, deviceRetryNs };
    using NodeIdentity = std::tuple<ino_t, time_t, long>;
    const auto nodeOf = [&options]() -> NodeIdentity
    {
        struct stat node
        {
        };

        if (::stat (options.devicePath.c_str(), &node) != 0)
            return {};

        return { node.st_ino, node.st_ctim.tv_sec, node.st_ctim.tv_nsec };
    };

    // Taken before the path is announced: a host may replace the device at once.
    auto servedNode = nodeOf();

    std::printf ("%s\n", portPath.c_str());
    std::fflush (stdout);

    while (sigtimedwait (&stopSignals, nullptr, &retryWait) <= 0)
    {
        // The link goes with the port, as udev removes a device's /dev/serial/by-id link
        // when it is unplugged: a host that looks for it then finds no device.
        if (link.has_value() && device.isHungUp())
            link.reset();

        if (options.devicePath.empty())
            continue;

        if (const auto node = nodeOf(); device.isHungUp() && node != NodeIdentity {} && node != servedNode)
        {
            try
            {
                device.reappear();
                servedNode = node;
            }
            catch (const std::runtime_error&)
            {
                // Not ready yet: the next round tries again.
            }
        }

        // A served device that is back gets its link back, as a replugged one does.
        if (! options.linkPath.empty() && ! link.has_value() && ! device.isHungUp())
        {
            try
            {
                link.emplace (options.linkPath, device.getPortPath().toStdString());
            }
            catch (const std::runtime_error&)
            {
                // The folder refused it this time: the next round tries again.
            }
        }
    }
}

} // namespace

int main (int argc, char* argv[])
{
    juce::ConsoleApplication app;

    // One command that parses every argument in order, --help included: an option's
    // value is never taken for a command ("--identity --help" sets the identity).
    app.addDefaultCommand (
        { "",
          "[options]",
          "serve a simulated device until SIGINT or SIGTERM",
          {},
          [] (const juce::ArgumentList& arguments)
          {
              Options options;

              try
              {
                  options = parseOptions (arguments);
              }
              catch (const BadArguments& e)
              {
                  juce::ConsoleApplication::fail (juce::String (programName) + ": " + e.what(), exitBadArguments);
              }

              if (options.help)
              {
                  std::fputs (helpText().toRawUTF8(), stdout);
                  return;
              }

              if (options.version)
              {
                  std::printf ("%s %s\n", programName, kolt::versionString);
                  return;
              }

              try
              {
                  runDevice (options);
              }
              catch (const std::exception& e)
              {
                  juce::ConsoleApplication::fail (juce::String (programName) + ": " + e.what(), exitFailure);
              }
          } });

    // The arguments are UTF-8 (ArgumentList's own constructor takes their bytes as Latin-1).
    juce::StringArray texts;

    for (int i = 1; i < argc; ++i)
        texts.add (juce::String::fromUTF8 (argv[i]));

    return app.findAndRunCommand (juce::ArgumentList (juce::String::fromUTF8 (argv[0]), texts));
}
