// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
/*
    QuorvanKoltCtl: the QUORVAN device's control tool, for people at a bench and for
    scripts, as amixer is for a sound card's mixer.

        QuorvanKoltCtl list PORT [--json]            the 44 controls: id, name, value, maximum
        QuorvanKoltCtl get PORT CONTROL... [--json]  only the named controls
        QuorvanKoltCtl set PORT CONTROL=VALUE...     write, read back, show what the device holds
        QuorvanKoltCtl save PORT FILE                the device's 44 values into a settings file
        QuorvanKoltCtl load PORT FILE                a settings file's values onto the device

    A CONTROL is an id or a name of the control table, matched without regard to case
    ("Delay feedback", "delay FEEDBACK" and 3 are one control). Values are in the table's
    terms ("Global bypass" is 0 or 1, whatever the wire carries), decimal or 0x-prefixed
    hexadecimal. Every control and value is checked against the table before the port is
    opened: anything refused leaves the device untouched.

    Exit status: 0 done; 1 the port or the device failed (the link's own message), or the
    device does not hold what was written; 2 bad arguments, a value the control cannot
    take, a settings file that is refused.
*/

#include "controls/ControlTable.h"
#include "link/DeviceCommands.h"
#include "link/Link.h"
#include "link/Messages.h"
#include "link/SerialPort.h"
#include "modules/kolt_ui/settings/DeviceSettingsFile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <optional>
#include <vector>

namespace
{

enum ExitCode
{
    done = 0,
    deviceFailed = 1,
    badArguments = 2
};

/** The tool's waits, taken from the link's own bounds: whatever the link waits for, the
    tool waits for too, so a device the link accepts, however slow, is never called failed
    here. Each has room besides for a machine busy with other work.
*/
namespace timing
{
/** The longest one transaction of the link takes: the request written, its answer waited
    for, and the read that was under way when that wait ran out.
*/
constexpr int transactionMs = kolt::SerialPort::writeBudgetMs + kolt::Link::responseBudgetMs
                              + kolt::SerialPort::readWaitMs + kolt::Link::emptyReadPauseMs;

/** Room for a machine busy with other work. */
constexpr int busyMachineMs = 2000;

/** The port's open (about twice openWaitMs at most), then the handshake's four
    transactions: identity, status and the two blocks of controls.
*/
constexpr int connectLimitMs = 2 * kolt::SerialPort::openWaitMs + 4 * transactionMs + busyMachineMs;

/** A write is taken at the start of the worker's next pass; the pass before it may just
    have begun: a write, a status poll and the pause between passes.
*/
constexpr int writeTakenLimitMs = 2 * transactionMs + kolt::Link::connectedPassWaitMs + busyMachineMs;

/** The pass in flight (the last write and a status poll), then the pass that reads both
    blocks of controls.
*/
constexpr int readBackLimitMs = 4 * transactionMs + 2 * kolt::Link::connectedPassWaitMs + busyMachineMs;

/** For the worker to finish what it has begun once it is told to disconnect: at most a
    handshake, then the pass after it.
*/
constexpr int disconnectLimitMs = connectLimitMs + 2 * transactionMs + kolt::Link::connectedPassWaitMs;

constexpr int snapshotPollMs = 20;
} // namespace timing

const juce::String programName ("QuorvanKoltCtl");

const char* const usageText = "Usage: QuorvanKoltCtl list PORT [--json]\n"
                              "       QuorvanKoltCtl get PORT CONTROL... [--json]\n"
                              "       QuorvanKoltCtl set PORT CONTROL=VALUE...\n"
                              "       QuorvanKoltCtl save PORT FILE\n"
                              "       QuorvanKoltCtl load PORT FILE\n"
                              "       QuorvanKoltCtl --help";

const char* const helpText = "\n"
                             "Reads and writes the controls of the QUORVAN effect device on a serial port: COM14\n"
                             "on Windows, /dev/ttyACM0 (or ttyACM0) elsewhere.\n"
                             "\n"
                             "  list     the 44 controls in the table's order: id, name, value, maximum\n"
                             "  get      only the named controls (in the table's order)\n"
                             "  set      writes each value, reads all controls back, and shows what the device\n"
                             "           holds after\n"
                             "  save     writes the device's 44 values into FILE (XML; see QuorvanKoltCtl(1)); a\n"
                             "           value held above its maximum is left out, with a warning (exit 0)\n"
                             "  load     writes FILE's values to the device, reads them back and names every\n"
                             "           control that still differs\n"
                             "  --json   list and get print one JSON object: {\"port\": ..., \"controls\": [{\"id\",\n"
                             "           \"name\", \"value\", \"maximum\", \"valid\"}, ...]}\n"
                             "\n"
                             "CONTROL is an id or a name from the list, in any case; a name with spaces is one\n"
                             "quoted argument: \"Delay feedback=4321\". VALUE is decimal or 0x-prefixed hexadecimal,\n"
                             "0 to the control's maximum (\"Global bypass\" is 0 or 1). Nothing is written unless\n"
                             "every control and value given is good. A value the device holds above its maximum\n"
                             "is shown as read and marked (\"valid\": false).\n"
                             "\n"
                             "Exit status: 0 done, 1 the port or the device failed, or the device does not hold\n"
                             "what was written, 2 bad arguments, a value refused, a settings file refused.\n";

/** Ends the run with a usage error: the message, then the usage lines. */
[[noreturn]] void failWithUsage (const juce::String& message)
{
    juce::ConsoleApplication::fail (programName + ": " + message + "\n" + usageText, badArguments);
    std::abort();
}

/** Ends the run with a refusal of what was asked (exit 2), without the usage lines. */
[[noreturn]] void refuse (const juce::String& message)
{
    juce::ConsoleApplication::fail (programName + ": " + message, badArguments);
    std::abort();
}

//==============================================================================
/** A whole number in the digits of a base, nothing around it; one too large for an int64
    reads as the int64's maximum, which no control takes. nullopt when it is not a number.
*/
std::optional<juce::int64> wholeNumber (const juce::String& digits, int base)
{
    if (digits.isEmpty())
        return std::nullopt;

    constexpr auto largest = std::numeric_limits<juce::int64>::max();
    juce::int64 value = 0;

    for (const auto character : digits)
    {
        const auto digit = juce::CharacterFunctions::getHexDigitValue (character);

        if (digit < 0 || digit >= base)
            return std::nullopt;

        if (value > (largest - digit) / base)
            return largest;

        value = value * base + digit;
    }

    return value;
}

/** The control an argument names: an id, or a name of the table in any case. */
const kolt::ControlInfo& controlNamed (const juce::String& given)
{
    const auto text = given.trim();

    if (text.isEmpty())
        refuse ("a control is missing its name or id");

    if (const auto id = wholeNumber (text, 10))
    {
        if (const auto* info = *id <= std::numeric_limits<int>::max() ? kolt::findControl ((int) *id) : nullptr)
            return *info;

        refuse ("there is no control with id " + text + " (QuorvanKoltCtl list PORT shows the 44)");
    }

    for (const auto& info : kolt::controlTable)
        if (text.equalsIgnoreCase (info.name))
            return info;

    refuse ("no control is named \"" + text + "\" (QuorvanKoltCtl list PORT shows the 44)");
}

/** A value as a person writes it, decimal or 0x-prefixed hexadecimal, checked against the
    control's range. Refuses the run, naming the control and its range, for anything else.
*/
int valueFor (const kolt::ControlInfo& control, const juce::String& given)
{
    const auto text = given.trim();
    const auto described = kolt::DeviceSettingsFile::describeControl (control.id);
    const auto range = "0 to " + juce::String (control.maximum);

    if (text.isEmpty())
        refuse (described + ": no value given (" + range + ")");

    auto value = text.startsWithIgnoreCase ("0x") ? wholeNumber (text.substring (2), 16) : wholeNumber (text, 10);

    if (! value && text.startsWithChar ('-') && wholeNumber (text.substring (1), 10))
        value = -1;

    if (! value)
        refuse (described + ": \"" + text + "\" is not a number (" + range + ")");

    if (*value < 0 || *value > control.maximum)
        refuse (described + ": " + text + " is not in " + range);

    return static_cast<int> (*value);
}

//==============================================================================
/** A read value in the table's terms: the device's own form of a valid value (0xFFFF, the
    "Global bypass" on) is shown as that value; anything else as read.
*/
int tableValueOf (const kolt::ControlInfo& control, int read)
{
    if (read > control.maximum)
    {
        const auto wire = kolt::device::controlWritePayload (control.id, control.maximum);

        if ((wire[2] | (wire[3] << 8)) == read)
            return control.maximum;
    }

    return read;
}

/** True once the link has given up: not connected, and showing a failure's message. */
bool hasFailed (const kolt::Link& link)
{
    if (link.isConnected())
        return false;

    const auto text = link.getStatusText();
    return std::any_of (kolt::messages::failures.begin(), kolt::messages::failures.end(),
                        [&] (const char* failure) { return text == failure; });
}

/** What one command holds of the device: the link, and the port's name for messages.

    The link is let go cleanly, however the run ends: told to disconnect, and waited for
    until its worker has finished the transaction it had begun and closed the port. An
    answer left unread on the way would reach whoever opens the port next, and spoil
    their handshake.
*/
struct Session
{
    explicit Session (const juce::String& portName)
        : port (portName)
    {
    }

    ~Session()
    {
        // A link that failed has closed the port already. (The disconnect would replace
        // the failure's text, which tells that.)
        if (hasFailed (link))
            return;

        link.disconnect();

        // A link that was up closes once its pass is over, lowering the flag; one still in
        // its handshake may yet come up, and closes after, or fails.
        auto seenUp = wasConnected || link.isConnected();
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + timing::disconnectLimitMs;

        while (juce::Time::getMillisecondCounterHiRes() < deadline)
        {
            if (link.isConnected())
                seenUp = true;
            else if (seenUp || hasFailed (link))
                break;

            juce::Thread::sleep (timing::snapshotPollMs / 4);
        }
    }

    const juce::String port;
    kolt::Link link;
    bool wasConnected = false;

    JUCE_DECLARE_NON_COPYABLE (Session)
};

/** Why the run gives up: the link's own text for why it is down or, when it is not down
    (a device slower than even the link's bounds on a very busy machine), that the device
    did not answer in time. A live status ("Connected / ...") is never shown as a failure.
*/
juce::String failureOf (Session& session)
{
    // The worker lowers the connected flag a moment before it records why; one poll period
    // lets it finish.
    juce::Thread::sleep (timing::snapshotPollMs);

    if (hasFailed (session.link))
        return session.port + ": " + session.link.getStatusText();

    return session.port + ": the device did not answer in time";
}

/** Waits for the next read of all controls the link publishes, while the link is up. */
std::optional<kolt::ControlMap> nextRead (kolt::Link& link, int limitMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + limitMs;
    kolt::ControlMap read;

    while (juce::Time::getMillisecondCounterHiRes() < deadline && ! hasFailed (link))
    {
        if (link.takeSnapshot (read))
            return read.size() == kolt::numControls ? std::optional<kolt::ControlMap> (read) : std::nullopt;

        juce::Thread::sleep (timing::snapshotPollMs);
    }

    return std::nullopt;
}

/** Connects and returns the connection's own read of all controls; a port or device that
    fails ends the run with the link's message (exit 1).
*/
kolt::ControlMap connect (Session& session)
{
    session.link.connect (session.port);
    const auto read = nextRead (session.link, timing::connectLimitMs);

    if (! read || ! session.link.isConnected())
        juce::ConsoleApplication::fail (programName + ": " + failureOf (session), deviceFailed);

    session.wasConnected = true;
    return *read;
}

//==============================================================================
/** One write: the control and its value in the table's terms. */
struct Write
{
    const kolt::ControlInfo* control;
    int value;
};

/** Which writes the device is known to have taken, when the link failed on the way. */
struct WriteOutcome
{
    bool linkFailed = false;
    std::vector<Write> written, perhapsWritten, notWritten;
    kolt::ControlMap readBack; // all 44 after the writes, when the link stayed up
};

/** Sends writes one a pass of the link's worker, then reads all controls back.

    The worker takes queued writes at the start of a pass, and starts a pass only when the
    one before it (its write, then a status request) went through. So the take of each
    write shows that the one before it reached the device, and the read after the last
    shows the last. When the link fails, the write in flight, and the one just queued if
    the worker may have taken it, are neither known written nor known lost: they are
    reported as perhaps written.
*/
WriteOutcome writeAll (kolt::Link& link, const std::vector<Write>& writes)
{
    WriteOutcome outcome;
    std::optional<Write> inFlight;

    const auto failedBefore = [&] (std::size_t next)
    {
        outcome.linkFailed = true;

        if (inFlight)
            outcome.perhapsWritten.push_back (*inFlight);

        outcome.notWritten.insert (outcome.notWritten.end(), writes.begin() + static_cast<std::ptrdiff_t> (next),
                                   writes.end());
        return outcome;
    };

    for (std::size_t i = 0; i < writes.size(); ++i)
    {
        if (! link.isConnected())
            return failedBefore (i);

        link.setControl (writes[i].control->id, writes[i].value);

        const auto deadline = juce::Time::getMillisecondCounterHiRes() + timing::writeTakenLimitMs;

        while (link.hasQueuedWrites() && link.isConnected() && juce::Time::getMillisecondCounterHiRes() < deadline)
            juce::Thread::sleep (timing::snapshotPollMs / 4);

        // Taken, by a pass that the link was still up after: the write before it went through.
        if (! link.hasQueuedWrites() && link.isConnected())
        {
            if (inFlight)
                outcome.written.push_back (*inFlight);

            inFlight = writes[i];
            continue;
        }

        // Dropped by a failure, or taken by a pass that failed at once: not known either way.
        outcome.linkFailed = true;

        if (inFlight)
            outcome.perhapsWritten.push_back (*inFlight);

        outcome.perhapsWritten.push_back (writes[i]);
        outcome.notWritten.assign (writes.begin() + static_cast<std::ptrdiff_t> (i + 1), writes.end());
        return outcome;
    }

    link.requestRefresh();

    if (auto read = nextRead (link, timing::readBackLimitMs); read && link.isConnected())
    {
        if (inFlight)
            outcome.written.push_back (*inFlight);

        outcome.readBack = std::move (*read);
        return outcome;
    }

    return failedBefore (writes.size());
}

juce::String listOf (const std::vector<Write>& writes)
{
    if (writes.empty())
        return "none";

    juce::StringArray names;

    for (const auto& write : writes)
        names.add (kolt::DeviceSettingsFile::describeControl (write.control->id));

    return names.joinIntoString (", ");
}

/** Ends the run after a link failure during writes: the link's message, then which
    writes reached the device and which did not.
*/
[[noreturn]] void failDuringWrites (Session& session, const WriteOutcome& outcome)
{
    juce::String message = programName + ": " + failureOf (session) + "\n";
    message << "  written (" << (int) outcome.written.size() << "): " << listOf (outcome.written) << "\n";
    message << "  perhaps written (" << (int) outcome.perhapsWritten.size() << "): " << listOf (outcome.perhapsWritten)
            << "\n";
    message << "  not written (" << (int) outcome.notWritten.size() << "): " << listOf (outcome.notWritten);

    juce::ConsoleApplication::fail (message, deviceFailed);
    std::abort();
}

/** The lines naming every write the device does not hold after the read-back. */
juce::StringArray differencesAfter (const std::vector<Write>& writes, const kolt::ControlMap& readBack)
{
    juce::StringArray lines;

    for (const auto& write : writes)
    {
        const auto found = readBack.find (write.control->id);
        const auto held = found != readBack.end() ? tableValueOf (*write.control, found->second) : -1;

        if (held != write.value)
            lines.add (kolt::DeviceSettingsFile::describeControl (write.control->id) + ": " + juce::String (write.value)
                       + " was written, the device holds " + juce::String (held));
    }

    return lines;
}

//==============================================================================
/** JUCE's JSON text with JUCE's one escape that JSON does not have, \a for a bell, written
    as JSON writes it (\u0007). Escapes are read in pairs, so an escaped backslash
    followed by an "a" stays as it is.
*/
juce::String withJsonEscapesOnly (const juce::String& json)
{
    juce::String result;
    result.preallocateBytes (json.getNumBytesAsUTF8() + 16);

    for (auto character = json.getCharPointer(); ! character.isEmpty();)
    {
        const auto c = character.getAndAdvance();

        if (c != '\\' || character.isEmpty())
        {
            result << juce::String::charToString (c);
            continue;
        }

        const auto escaped = character.getAndAdvance();

        if (escaped == 'a')
            result << "\\u0007";
        else
            result << "\\" << juce::String::charToString (escaped);
    }

    return result;
}

//==============================================================================
/** The controls in the table's order, as a table for people or as one JSON object. */
void printControls (const juce::String& port, const kolt::ControlMap& read,
                    const std::vector<const kolt::ControlInfo*>& shown, bool json)
{
    if (json)
    {
        juce::Array<juce::var> controls;

        for (const auto* control : shown)
        {
            const auto value = tableValueOf (*control, read.at (control->id));
            auto* entry = new juce::DynamicObject();
            entry->setProperty ("id", control->id);
            entry->setProperty ("name", juce::String (control->name));
            entry->setProperty ("value", value);
            entry->setProperty ("maximum", control->maximum);
            entry->setProperty ("valid", value <= control->maximum);
            controls.add (juce::var (entry));
        }

        auto* root = new juce::DynamicObject();
        root->setProperty ("port", port);
        root->setProperty ("controls", controls);
        // JUCE ends its lines in CR LF on every system; here they end in a bare newline,
        // which the stream turns into the platform's own line end (CR LF on Windows) once.
        std::cout << withJsonEscapesOnly (juce::JSON::toString (juce::var (root)).replace ("\r\n", "\n")).toStdString()
                  << "\n";
        return;
    }

    std::cout << "  id  name                  value  maximum\n";

    for (const auto* control : shown)
    {
        const auto value = tableValueOf (*control, read.at (control->id));
        auto line = juce::String (control->id).paddedLeft (' ', 4) + "  "
                    + juce::String (control->name).paddedRight (' ', 20) + juce::String (value).paddedLeft (' ', 7)
                    + juce::String (control->maximum).paddedLeft (' ', 9);

        if (value > control->maximum)
            line << "  above its maximum";

        std::cout << line.toStdString() << "\n";
    }
}

/** The arguments after the command, with --json taken out (only where it is allowed). */
struct CommandArguments
{
    juce::String port;
    juce::StringArray rest;
    bool json = false;
};

CommandArguments argumentsOf (const juce::ArgumentList& arguments, bool jsonAllowed)
{
    CommandArguments parsed;

    for (int i = 1; i < arguments.size(); ++i)
    {
        const auto& text = arguments[i].text;

        if (jsonAllowed && text == "--json")
            parsed.json = true;
        else if (parsed.port.isEmpty())
            parsed.port = text;
        else
            parsed.rest.add (text);
    }

    if (parsed.port.isEmpty())
        failWithUsage ("no port named");

    // An option the command does not take would otherwise pass as a control or a file name.
    for (const auto& text : parsed.rest)
        if (text.startsWith ("--"))
            failWithUsage ("unknown option '" + text + "'");

    return parsed;
}

//==============================================================================
void listCommand (const juce::ArgumentList& arguments)
{
    const auto parsed = argumentsOf (arguments, true);

    if (! parsed.rest.isEmpty())
        failWithUsage ("list takes a port alone");

    Session session (parsed.port);
    const auto read = connect (session);

    std::vector<const kolt::ControlInfo*> shown;

    for (const auto& control : kolt::controlTable)
        shown.push_back (&control);

    printControls (parsed.port, read, shown, parsed.json);
}

void getCommand (const juce::ArgumentList& arguments)
{
    const auto parsed = argumentsOf (arguments, true);

    if (parsed.rest.isEmpty())
        failWithUsage ("get needs at least one control");

    std::vector<const kolt::ControlInfo*> shown;

    for (const auto& text : parsed.rest)
        shown.push_back (&controlNamed (text));

    // In the table's order, each once, as list shows them.
    std::vector<const kolt::ControlInfo*> ordered;

    for (const auto& control : kolt::controlTable)
        if (std::find (shown.begin(), shown.end(), &control) != shown.end())
            ordered.push_back (&control);

    Session session (parsed.port);
    const auto read = connect (session);
    printControls (parsed.port, read, ordered, parsed.json);
}

void setCommand (const juce::ArgumentList& arguments)
{
    const auto parsed = argumentsOf (arguments, false);

    if (parsed.rest.isEmpty())
        failWithUsage ("set needs at least one CONTROL=VALUE");

    std::vector<Write> writes;

    // Names hold no '=', so the first one ends the name.
    for (const auto& text : parsed.rest)
    {
        const auto equals = text.indexOfChar ('=');

        if (equals < 0)
            refuse ("\"" + text
                    + "\" has no value: write CONTROL=VALUE, a name with spaces in quotes "
                      "(\"Delay feedback=4321\")");

        const auto& control = controlNamed (text.substring (0, equals));

        for (const auto& earlier : writes)
            if (earlier.control == &control)
                refuse (kolt::DeviceSettingsFile::describeControl (control.id) + " is given twice");

        writes.push_back ({ &control, valueFor (control, text.substring (equals + 1)) });
    }

    Session session (parsed.port);
    connect (session);

    const auto outcome = writeAll (session.link, writes);

    if (outcome.linkFailed)
        failDuringWrites (session, outcome);

    for (const auto& write : writes)
        std::cout << (kolt::DeviceSettingsFile::describeControl (write.control->id) + ": "
                      + juce::String (tableValueOf (*write.control, outcome.readBack.at (write.control->id))))
                         .toStdString()
                  << "\n";

    if (const auto differences = differencesAfter (writes, outcome.readBack); ! differences.isEmpty())
        juce::ConsoleApplication::fail (programName + ": " + differences.joinIntoString ("\n" + programName + ": "),
                                        deviceFailed);
}

void saveCommand (const juce::ArgumentList& arguments)
{
    const auto parsed = argumentsOf (arguments, false);

    if (parsed.rest.size() != 1)
        failWithUsage ("save takes a port and a file");

    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (parsed.rest[0]);

    Session session (parsed.port);
    const auto read = connect (session);

    kolt::DeviceSettingsFile settings;
    settings.device = kolt::device::identity;
    settings.firmwareBuild = session.link.getReportedFirmwareBuild();
    settings.savedAt = juce::Time::getCurrentTime();

    // A value no control can take could never be loaded again: it is left out, and said so.
    for (const auto& control : kolt::controlTable)
    {
        const auto value = tableValueOf (control, read.at (control.id));

        if (value <= control.maximum)
            settings.values[control.id] = value;
        else
            std::cerr << (programName + ": " + kolt::DeviceSettingsFile::describeControl (control.id)
                          + ": the device holds " + juce::String (value) + ", above its maximum "
                          + juce::String (control.maximum) + "; left out of the file")
                             .toStdString()
                      << "\n";
    }

    if (const auto written = settings.write (file); written.failed())
        juce::ConsoleApplication::fail (programName + ": " + file.getFullPathName()
                                            + " could not be written: " + written.getErrorMessage(),
                                        deviceFailed);

    std::cout << "Saved " << settings.values.size() << " controls of " << parsed.port << " to "
              << file.getFullPathName() << "\n";
}

void loadCommand (const juce::ArgumentList& arguments)
{
    const auto parsed = argumentsOf (arguments, false);

    if (parsed.rest.size() != 1)
        failWithUsage ("load takes a port and a file");

    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (parsed.rest[0]);
    kolt::DeviceSettingsFile settings;

    if (const auto loaded = settings.read (file); loaded.failed())
        refuse (file.getFullPathName() + " is refused: " + loaded.getErrorMessage() + "; nothing was written");

    std::vector<Write> writes;

    for (const auto& control : kolt::controlTable)
        if (const auto found = settings.values.find (control.id); found != settings.values.end())
            writes.push_back ({ &control, found->second });

    Session session (parsed.port);
    connect (session);

    const auto outcome = writeAll (session.link, writes);

    if (outcome.linkFailed)
        failDuringWrites (session, outcome);

    if (const auto differences = differencesAfter (writes, outcome.readBack); ! differences.isEmpty())
        juce::ConsoleApplication::fail (programName + ": " + differences.joinIntoString ("\n" + programName + ": ")
                                            + "\n" + programName + ": " + juce::String (differences.size()) + " of "
                                            + juce::String ((int) writes.size()) + " controls differ from the file",
                                        deviceFailed);

    std::cout << "Loaded " << writes.size() << " controls from " << file.getFullPathName() << " to " << parsed.port
              << "; the device holds them all\n";
}

int run (const juce::ArgumentList& arguments)
{
    // Asked for anywhere, after a command too ("set --help"), the help is all a run does.
    const auto asksForHelp =
        std::any_of (arguments.arguments.begin(), arguments.arguments.end(),
                     [] (const auto& argument) { return argument.text == "--help" || argument.text == "-h"; });

    if (asksForHelp)
    {
        std::cout << usageText << "\n" << helpText;
        return done;
    }

    if (arguments.size() == 0)
        failWithUsage ("no command given");

    juce::ConsoleApplication application;

    application.addCommand ({ "list", "list PORT [--json]", "", "", listCommand });
    application.addCommand ({ "get", "get PORT CONTROL... [--json]", "", "", getCommand });
    application.addCommand ({ "set", "set PORT CONTROL=VALUE...", "", "", setCommand });
    application.addCommand ({ "save", "save PORT FILE", "", "", saveCommand });
    application.addCommand ({ "load", "load PORT FILE", "", "", loadCommand });
    application.addDefaultCommand ({ "", "", "", "", [] (const juce::ArgumentList& given) {
                                        failWithUsage ("unknown command '" + given[0].text + "'");
                                    } });

    // The command runs inside the caller's invokeCatchingFailures, whose exit codes count.
    if (const auto* command = application.findCommand (arguments, true))
        command->command (arguments);

    return done;
}

} // namespace

int main (int argc, char* argv[])
{
    const auto exitCode = juce::ConsoleApplication::invokeCatchingFailures (
        [&]
        {
            // The arguments are UTF-8 (ArgumentList's own constructor would take their bytes
            // as Latin-1 and spoil every name beyond ASCII).
            juce::StringArray texts;

            for (int i = 1; i < argc; ++i)
            {
                if (! juce::CharPointer_UTF8::isValidString (argv[i], std::numeric_limits<int>::max()))
                    failWithUsage ("argument " + juce::String (i) + " is not UTF-8 text");

                texts.add (juce::String::fromUTF8 (argv[i]));
            }

            return run (juce::ArgumentList (juce::String::fromUTF8 (argv[0]), texts));
        });

    // What was printed must have arrived: a script reading a full disk's file, or a closed
    // pipe, would otherwise take a run that showed nothing for one that did.
    std::cout.flush();

    if (! std::cout.good() || std::fflush (stdout) != 0 || std::ferror (stdout) != 0)
    {
        std::cerr << programName << ": standard output could not be written\n";
        return exitCode != done ? exitCode : deviceFailed;
    }

    return exitCode;
}
