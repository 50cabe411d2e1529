// SPDX-License-Identifier: GPL-3.0-or-later. Copyright (c) 2026 the QuorvanKolt developers; see packaging/plugins-copyright.

// kolt_plugin_host_probe: the built plugin as JUCE's own hosting classes see it.
//
//   kolt_plugin_host_probe ARTEFACTS SIM FOLDER
//
// Loads the VST3 (ARTEFACTS/VST3/QuorvanKolt.vst3) and the LV2
// (ARTEFACTS/LV2/QuorvanKolt.lv2) through juce::AudioPluginFormatManager, as a
// JUCE-based host does, and checks, for each format:
//
//  - every one of the 44 controls is a discrete parameter with maximum + 1 steps,
//    "Global bypass" a switch (isBoolean; for the VST3, which has no such flag, a
//    parameter of 2 steps), and the value texts whole numbers;
//  - the program list has named programs (for the VST3, the plugin's own list where
//    JUCE 7.0.5's VST3 hosting shows none);
//  - a state got from the instance, set back after the parameters were set to
//    other values, brings the values back: with no device, and while the instance
//    is connected to a QuorvanKoltSim (the program SIM, started here with its
//    trace in FOLDER; the port is the one remembered in FOLDER's settings file);
//  - a session saved by the plugin's first version (plugin/tests/fixtures) loads
//    with its values.
//
// On Windows, where it runs under Wine against a simulator on the Linux side:
//
//   kolt_plugin_host_probe --port COM14 --trace FILE --fixtures FOLDER VST3
//
// Loads the VST3 bundle VST3 (its binary Contents\x86_64-win\QuorvanKolt.vst3, as
// JUCE's hosting on Windows wants it) and checks the same for it, the remembered
// port being the one given, in the user's own settings file; and further that the
// scan sends the device nothing, that audio passes bit for bit while connected, and
// that the module unloads right after a connected instance went, the host running
// on. What reached the device is read from the simulator's --trace output, FILE.
//
// One line per check, PASS or FAIL. Exit status 0 when every check passed, 1 when
// one failed, 2 for a wrong command line.

#include "SimulatorTrace.h"

#ifndef _WIN32
#include "SimulatorProcess.h"
#endif

#include "controls/ControlTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#if JUCE_WINDOWS
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

// The VST3 interfaces, to read a hosted VST3's program list (the SDK's own headers, as JUCE takes them).
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wnon-virtual-dtor")
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>


namespace juce
{
// JUCE's own step of its message loop: public only where modal loops are allowed
// (runDispatchLoopUntil), which this console program's JUCE build leaves off.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;
constexpr int connectTimeoutMs = 20000;

/** How long an instance is left prepared with no audio, to show it opens nothing then. */
constexpr int preparedOnlyMs = 1500;
constexpr int writeTimeoutMs = 10000;

int failures = 0;

void check (bool ok, const juce::String& what)
{
    std::cout << (ok ? "PASS " : "FAIL ") << what << std::endl;

    if (! ok)
        ++failures;
}

//==============================================================================
/** Handles the messages that arrive on this, the message thread, for ms milliseconds, as
    a host's message loop does: a hosted VST3 tells its host of the changes it makes to
    its parameters from timers of the host's run loop, which are messages here.
*/
void dispatchMessagesFor (int ms)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + ms;

    while (juce::Time::getMillisecondCounterHiRes() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

/** A block of samples none of which is silence or repeats, for checking that audio passes untouched. */
void fillWithTestSignal (juce::AudioBuffer<float>& buffer, int blockNumber)
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (channel, i,
                              (float) std::sin (0.001 * (blockNumber * buffer.getNumSamples() + i) + channel) * 0.5f
                                  + 0.25f);
}

//==============================================================================
/** A hosted instance, prepared, with the 44 controls' parameters found by name. */
class HostedPlugin
{
public:
    HostedPlugin (juce::AudioPluginFormatManager& manager, const juce::PluginDescription& description)
    {
        juce::String error;
        instance = manager.createPluginInstance (description, sampleRate, blockSize, error);

        if (instance == nullptr)
        {
            problem = "no instance: " + error;
            return;
        }

        for (std::size_t row = 0; row < kolt::numControls; ++row)
        {
            for (auto* parameter : instance->getParameters())
                if (parameter->getName (100) == kolt::controlTable[row].name)
                    parameters[row] = parameter;

            if (parameters[row] == nullptr)
                problem += juce::String (problem.isEmpty() ? "no parameter for " : ", ") + kolt::controlTable[row].name;
        }

        instance->prepareToPlay (sampleRate, blockSize);
    }

    ~HostedPlugin()
    {
        if (instance != nullptr)
            instance->releaseResources();
    }

    bool isUsable() const { return problem.isEmpty(); }

    void runBlocks (int count)
    {
        for (int i = 0; i < count; ++i)
        {
            buffer.clear();
            midi.clear();
            instance->processBlock (buffer, midi);
        }
    }

    /** Runs blocks of a test signal; true when every one came out exactly as it went in. */
    bool passesAudioUnchanged (int count)
    {
        juce::AudioBuffer<float> sent (buffer.getNumChannels(), blockSize);

        for (int block = 0; block < count; ++block)
        {
            fillWithTestSignal (buffer, block);
            sent.makeCopyOf (buffer);
            midi.clear();
            instance->processBlock (buffer, midi);

            for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
                if (std::memcmp (buffer.getReadPointer (channel), sent.getReadPointer (channel),
                                 sizeof (float) * (std::size_t) blockSize)
                    != 0)
                    return false;
        }

        return true;
    }

    /** Runs a block every 5 ms until the condition holds (asked before each) or ms have passed. */
    bool runUntil (int ms, const std::function<bool()>& condition)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + ms;

        while (juce::Time::getMillisecondCounterHiRes() < end)
        {
            if (condition())
                return true;

            runBlocks (1);
            dispatchMessagesFor (5);
        }

        return condition();
    }

    /** A row's value in the control's whole steps, from the host's normalised value. */
    int getValue (std::size_t row) const
    {
        return juce::roundToInt (parameters[row]->getValue() * (float) kolt::controlTable[row].maximum);
    }

    void setValue (std::size_t row, int value)
    {
        parameters[row]->setValueNotifyingHost ((float) value / (float) kolt::controlTable[row].maximum);
    }

    void setValues (const std::function<int (std::size_t)>& valueOf)
    {
        for (std::size_t row = 0; row < kolt::numControls; ++row)
            setValue (row, valueOf (row));
    }

    /** The rows whose values are not those given, by name; empty when all are. */
    juce::String rowsNotAt (const std::function<int (std::size_t)>& valueOf) const
    {
        juce::StringArray wrong;

        for (std::size_t row = 0; row < kolt::numControls; ++row)
            if (getValue (row) != valueOf (row))
                wrong.add (juce::String (kolt::controlTable[row].name) + " " + juce::String (getValue (row)) + " not "
                           + juce::String (valueOf (row)));

        return wrong.joinIntoString (", ");
    }

    juce::MemoryBlock getState()
    {
        juce::MemoryBlock state;
        instance->getStateInformation (state);
        return state;
    }

    /** Sets a state, then runs one block: JUCE 7.0.5's LV2 hosting passes a restored
        state's values on to its parameters only in the audio block after the restore
        (the hosting class's way, not the plugin's), so every restore here is followed
        by one block, whatever the format, before its values are looked at.
    */
    void setState (const juce::MemoryBlock& state)
    {
        instance->setStateInformation (state.getData(), (int) state.getSize());
        runBlocks (1);
    }

    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::array<juce::AudioProcessorParameter*, kolt::numControls> parameters {};
    juce::String problem;

private:
    juce::AudioBuffer<float> buffer { 2, blockSize };
    juce::MidiBuffer midi;

    JUCE_DECLARE_NON_COPYABLE (HostedPlugin)
};

/** Two sets of values, each different from the other in every control, and in most
    controls from those of the other round (the device keeps the first round's).
*/
int firstValues (std::size_t row, int round)
{
    const auto steps = kolt::controlTable[row].maximum + 1;
    return (int) ((row * 7 + 3 + (std::size_t) round * 2) % (std::size_t) steps);
}

int otherValues (std::size_t row, int round)
{
    return (firstValues (row, round) + 1) % (kolt::controlTable[row].maximum + 1);
}

/** The state a host saved with the plugin's own bytes, in that host's form (the
    instance's current state, its plugin bytes replaced), or empty when the form is
    not recognised.
*/
juce::MemoryBlock hostStateHolding (HostedPlugin& plugin, bool isVST3, const juce::MemoryBlock& pluginBytes)
{
    const auto current = plugin.getState();

    if (isVST3)
    {
        // JUCE's VST3 hosting keeps the component's state (the plugin's bytes, as a VST3
        // host hands them over) in base 64 inside XML; the controller's state is left
        // out, as a host may well have saved none.
        auto xml = juce::AudioProcessor::getXmlFromBinary (current.getData(), (int) current.getSize());

        if (xml == nullptr || xml->getChildByName ("IComponent") == nullptr)
            return {};

        juce::XmlElement saved ("VST3PluginState");
        saved.createNewChildElement ("IComponent")->addTextElement (pluginBytes.toBase64Encoding());
        juce::MemoryBlock result;
        juce::AudioProcessor::copyXmlToBinary (saved, result);
        return result;
    }

    // JUCE's LV2 hosting keeps a Turtle document; JUCE's LV2 wrapper stores the
    // plugin's bytes in it as a base 64 string under its ...StateString property.
    const auto text = current.toString();
    const auto property = text.indexOf ("StateString");
    const auto open = property < 0 ? -1 : text.indexOfChar (property, '"');
    const auto close = open < 0 ? -1 : text.indexOfChar (open + 1, '"');

    if (close < 0)
        return {};

    const auto replaced = text.substring (0, open + 1) + pluginBytes.toBase64Encoding() + text.substring (close);
    return juce::MemoryBlock (replaced.toRawUTF8(), replaced.getNumBytesAsUTF8());
}

/** The plugin's own bytes inside a state JUCE's hosting gave (the reverse of
    hostStateHolding), as text; empty when the form is not recognised.
*/
juce::String pluginStateIn (const juce::MemoryBlock& hostState, bool isVST3)
{
    juce::String encoded;

    if (isVST3)
    {
        if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
            if (auto* component = xml->getChildByName ("IComponent"))
                encoded = component->getAllSubText();
    }
    else
    {
        const auto text = hostState.toString();
        const auto property = text.indexOf ("StateString");
        const auto open = property < 0 ? -1 : text.indexOfChar (property, '"');
        const auto close = open < 0 ? -1 : text.indexOfChar (open + 1, '"');

        if (close > open)
            encoded = text.substring (open + 1, close);
    }

    juce::MemoryBlock bytes;

    if (encoded.isEmpty() || ! bytes.fromBase64Encoding (encoded))
        return {};

    // JUCE's VST3 wrapper puts data of its own after the plugin's.
    return juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize())
        .upToFirstOccurrenceOf ("</QuorvanKoltState>", true, false);
}

/** The rows whose values in the plugin's own saved state are not those given, marked as
    such; empty when all are.
*/
juce::String savedRowsNotAt (HostedPlugin& plugin, bool isVST3, const std::function<int (std::size_t)>& valueOf)
{
    const auto saved = juce::parseXML (pluginStateIn (plugin.getState(), isVST3));

    if (saved == nullptr)
        return "(no state of the plugin's found)";

    juce::StringArray wrong;

    for (std::size_t row = 0; row < kolt::numControls; ++row)
    {
        const auto* element = saved->getChildByAttribute ("id", juce::String (kolt::controlTable[row].id));
        const auto value = element != nullptr ? element->getIntAttribute ("value", -1) : -1;

        if (value != valueOf (row))
            wrong.add (juce::String (kolt::controlTable[row].name) + " " + juce::String (value) + " not "
                       + juce::String (valueOf (row)));
    }

    return wrong.isEmpty() ? juce::String() : "(in its saved state: " + wrong.joinIntoString (", ") + ")";
}

/** The names in a hosted VST3's program lists, as its component's unit information gives them. */
juce::StringArray programsOfVST3 (juce::AudioPluginInstance& instance)
{
    struct Reader : public juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override
        {
            Steinberg::Vst::IUnitInfo* unitInfo = nullptr;
            auto* component = client.getIComponentPtr();

            if (component == nullptr
                || component->queryInterface (Steinberg::Vst::IUnitInfo::iid, reinterpret_cast<void**> (&unitInfo))
                       != Steinberg::kResultOk
                || unitInfo == nullptr)
                return;

            for (Steinberg::int32 list = 0; list < unitInfo->getProgramListCount(); ++list)
            {
                Steinberg::Vst::ProgramListInfo info {};

                if (unitInfo->getProgramListInfo (list, info) != Steinberg::kResultOk)
                    continue;

                for (Steinberg::int32 program = 0; program < info.programCount; ++program)
                {
                    Steinberg::Vst::String128 text {};

                    if (unitInfo->getProgramName (info.id, program, text) == Steinberg::kResultOk)
                        names.add ("\""
                                   + juce::String (juce::CharPointer_UTF16 (
                                       reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)))
                                   + "\"");
                }
            }

            unitInfo->release();
        }

        juce::StringArray names;
    };

    Reader reader;
    instance.getExtensions (reader);
    return reader.names;
}

/** The built binary inside a VST3 or LV2 bundle, as this platform's host loads it. */
juce::File binaryIn (const juce::File& bundle)
{
#if JUCE_WINDOWS
    return bundle.getChildFile ("Contents/x86_64-win").getChildFile (bundle.getFileName());
#else
    return bundle;
#endif
}

/** Whether the bundle's binary is loaded into this process. */
bool isLoadedFrom (const juce::File& bundle)
{
#if JUCE_WINDOWS
    return GetModuleHandleW (binaryIn (bundle).getFullPathName().toWideCharPointer()) != nullptr;
#else
    const auto maps = juce::File ("/proc/self/maps").loadFileAsString();
    return maps.contains (bundle.getFullPathName() + "/");
#endif
}

//==============================================================================
/** The simulated device as this host reaches it: the port an instance is told to
    remember, the simulator's trace, and, where this host can see it, whether a
    descriptor of this process holds the port open.
*/
struct Device
{
    juce::String portName;
    const kolt::SimulatorTrace& trace;
    juce::File settingsFile;
    std::function<bool()> isHeldHere;

    /** Makes the port the one remembered in the shared settings file, which is what an
        instance connects to when its host runs it and its state names no port.
    */
    bool rememberPort() const
    {
        juce::XmlElement properties ("PROPERTIES");
        auto* value = properties.createNewChildElement ("VALUE");
        value->setAttribute ("name", "port");
        value->setAttribute ("val", portName);
        return settingsFile.getParentDirectory().createDirectory() && properties.writeTo (settingsFile);
    }
};

//==============================================================================
void probeFormat (juce::AudioPluginFormatManager& manager, const juce::PluginDescription& description,
                  const juce::File& bundle, const Device& device, const juce::MemoryBlock& firstVersionSession)
{
    const bool isVST3 = description.pluginFormatName == "VST3";
    const auto name = description.pluginFormatName + ": ";
    const auto round = isVST3 ? 0 : 1;
    const std::function<int (std::size_t)> first = [round] (std::size_t row) { return firstValues (row, round); };
    const std::function<int (std::size_t)> other = [round] (std::size_t row) { return otherValues (row, round); };

    //==============================================================================
    {
        HostedPlugin plugin (manager, description);
        check (plugin.isUsable(), name + "an instance with the 44 controls' parameters, found by name"
                                      + (plugin.isUsable() ? juce::String() : " (" + plugin.problem + ")"));

        if (! plugin.isUsable())
            return;

        check (isLoadedFrom (bundle),
               name + "the instance runs the built binary, from " + binaryIn (bundle).getFullPathName());

        juce::StringArray wrong;

        for (std::size_t row = 0; row < kolt::numControls; ++row)
        {
            const auto& control = kolt::controlTable[row];
            const auto& parameter = *plugin.parameters[row];
            const auto middle = control.maximum / 2;
            const auto textsAreWhole =
                parameter.getText (0.0f, 100) == "0" && parameter.getText (1.0f, 100) == juce::String (control.maximum)
                && parameter.getText ((float) middle / (float) control.maximum, 100) == juce::String (middle);

            // VST3 describes a parameter by its step count alone, with no flag for a switch,
            // and JUCE 7.0.5's VST3 hosting never says isBoolean(): a switch there is what a
            // VST3 host sees, a discrete parameter of 2 steps (a stepCount of 1).
            const auto isSwitch =
                isVST3 ? parameter.isDiscrete() && parameter.getNumSteps() == 2 : parameter.isBoolean();

            if (! parameter.isDiscrete() || parameter.getNumSteps() != control.maximum + 1
                || isSwitch != (control.maximum == 1) || ! textsAreWhole)
                wrong.add (juce::String (control.name) + " (discrete " + (parameter.isDiscrete() ? "yes" : "no")
                           + ", steps " + juce::String (parameter.getNumSteps()) + ", boolean "
                           + (parameter.isBoolean() ? "yes" : "no") + ", texts " + parameter.getText (0.0f, 100) + "/"
                           + parameter.getText ((float) middle / (float) control.maximum, 100) + "/"
                           + parameter.getText (1.0f, 100) + ")");
        }

        check (wrong.isEmpty(), name + "every control is discrete with maximum + 1 steps, Global bypass "
                                    + (isVST3 ? "a switch (2 steps; VST3 has no boolean flag)" : "boolean")
                                    + ", value texts whole numbers"
                                    + (wrong.isEmpty() ? juce::String() : ": wrong: " + wrong.joinIntoString ("; ")));

        juce::StringArray programs;
        juce::String programsFrom = "the hosting class";

        for (int i = 0; i < plugin.instance->getNumPrograms(); ++i)
            programs.add ("\"" + plugin.instance->getProgramName (i) + "\"");

        // JUCE 7.0.5's VST3 hosting lists programs only for a plugin with a program-change
        // parameter, which JUCE's VST3 wrapper gives only to a plugin of two programs or
        // more; a VST3 host reads a one-program plugin's list from its unit information.
        if (isVST3 && programs.isEmpty())
        {
            programs = programsOfVST3 (*plugin.instance);
            programsFrom = "the VST3 program list (IUnitInfo)";
        }

        check (! programs.isEmpty() && ! programs.contains ("\"\""),
               name + "named programs: " + juce::String (programs.size()) + " (" + programs.joinIntoString (", ")
                   + "), from " + programsFrom);

        //==============================================================================
        // No device: the instance runs, and knows no port (FOLDER's settings remember none yet).
        plugin.runBlocks (2);
        plugin.setValues (first);
        plugin.runBlocks (2);
        const auto saved = plugin.getState();
        plugin.setValues (other);
        plugin.runBlocks (2);
        const auto whileOther = plugin.rowsNotAt (other);
        plugin.setState (saved);
        const auto afterRestore = plugin.rowsNotAt (first);
        check (whileOther.isEmpty() && afterRestore.isEmpty(),
               name + "no device: get the state, set other values, set the state: the values are back"
                   + (whileOther.isEmpty() ? juce::String() : "; other values not taken: " + whileOther)
                   + (afterRestore.isEmpty() ? juce::String() : "; not back: " + afterRestore));

        //==============================================================================
        // The first version's session, as a host saved it, loaded into a running instance.
        const auto hostSession = hostStateHolding (plugin, isVST3, firstVersionSession);
        check (! hostSession.isEmpty(), name + "the host's state holds the plugin's bytes where expected");

        if (! hostSession.isEmpty())
        {
            const auto fixture = juce::parseXML (firstVersionSession.toString());
            const auto savedValue = [&] (std::size_t row)
            {
                const auto& control = kolt::controlTable[row];
                const auto* element =
                    fixture != nullptr ? fixture->getChildByAttribute ("id", juce::String (control.id)) : nullptr;
                // A value saved above the maximum (bypass on, 65535 as the device reads it) shows as the maximum.
                return element != nullptr ? juce::jmin (element->getIntAttribute ("value"), control.maximum) : -1;
            };

            plugin.setValues (other);
            plugin.runBlocks (2);
            plugin.setState (hostSession);
            const auto notLoaded = plugin.rowsNotAt (savedValue);
            check (notLoaded.isEmpty(), name + "a session saved by the first version loads with its values, bypass on"
                                            + (notLoaded.isEmpty() ? juce::String() : ": wrong: " + notLoaded));
        }
    }

    //==============================================================================
    // Connected: an instance whose host runs it connects to the remembered port.
    if (! device.rememberPort())
    {
        check (false, name + "the simulator's port written to the settings file");
        return;
    }

    {
        HostedPlugin plugin (manager, description);

        if (! plugin.isUsable())
        {
            check (false, name + "a second instance: " + plugin.problem);
            return;
        }

        // The host sets values before the instance connects: they are the instance's own,
        // which it writes to the device once connected. An instance without values of its
        // own would take the device's instead, changes the plugin makes itself; under JUCE
        // 7.0.5's VST3 hosting those reach only the plugin's controller, not the host's
        // view of the parameters, and are handed back to the plugin from there for a while,
        // over host values set meanwhile. The round trip here is the host's.
        constexpr std::size_t lastRow = kolt::numControls - 1;
        const auto lastId = kolt::controlTable[lastRow].id;
        auto mark = device.trace.traceSize();
        // Each set of values counts as taken once the device received the last control's.
        const auto deviceReceived = [&] (int value)
        { return plugin.runUntil (writeTimeoutMs, [&] { return device.trace.findWrite (lastId, value, mark) >= 0; }); };

        const auto requestsBefore = device.trace.requestsSeen();
        plugin.setValues (first);
        const auto connected = plugin.runUntil (
            connectTimeoutMs, [&] { return device.isHeldHere() && device.trace.requestsSeen() >= requestsBefore + 3; });
        check (connected, name + "an instance the host runs connects to the remembered port of the simulator ("
                              + juce::String (device.trace.requestsSeen() - requestsBefore)
                              + " requests in its trace)");

        if (connected)
        {
            const auto firstWritten = deviceReceived (first (lastRow));
            const auto saved = plugin.getState();
            mark = device.trace.traceSize();
            plugin.setValues (other);
            const auto otherWritten = deviceReceived (other (lastRow));
            const auto whileOther = plugin.rowsNotAt (other);
            mark = device.trace.traceSize();
            plugin.setState (saved);
            const auto afterRestore = (plugin.rowsNotAt (first) + " " + savedRowsNotAt (plugin, isVST3, first)).trim();
            check (plugin.passesAudioUnchanged (20), name + "connected: 20 blocks of audio pass through bit for bit");

            check (firstWritten && otherWritten && whileOther.isEmpty() && afterRestore.isEmpty(),
                   name
                       + "connected: get the state, set other values (the device took them), set the state: "
                         "the values are back"
                       + (firstWritten && otherWritten ? juce::String() : "; a set of values never reached the device")
                       + (whileOther.isEmpty() ? juce::String() : "; other values not taken: " + whileOther)
                       + (afterRestore.isEmpty() ? juce::String() : "; not back: " + afterRestore));

            // The restored values are the instance's own: the device is given them (the
            // first was written before the restore), and what it answers leaves them as they are.
            const auto restoredWritten = deviceReceived (first (lastRow));
            plugin.runUntil (500, [] { return false; });
            const auto afterDevice = (plugin.rowsNotAt (first) + " " + savedRowsNotAt (plugin, isVST3, first)).trim();
            check (restoredWritten && afterDevice.isEmpty(),
                   name + "connected: the restored values are written to the device and stay"
                       + (restoredWritten ? juce::String() : "; never written")
                       + (afterDevice.isEmpty() ? juce::String() : "; changed: " + afterDevice));
        }
    }

    device.settingsFile.deleteFile();
}

#if JUCE_WINDOWS
//==============================================================================
/** A connected instance removed, and its module unloaded at once, as a host unloads
    a plugin it no longer uses: the host lives on, the binary is gone from the
    process, and the device hears nothing more from it.
*/
void probeUnloadWhileConnected (juce::AudioPluginFormatManager& manager, const juce::PluginDescription& description,
                                const juce::File& bundle, const Device& device)
{
    const auto name = description.pluginFormatName + ": ";

    if (! device.rememberPort())
    {
        check (false, name + "the simulator's port written to the settings file");
        return;
    }

    {
        HostedPlugin plugin (manager, description);

        if (! plugin.isUsable())
        {
            check (false, name + "an instance to unload: " + plugin.problem);
            return;
        }

        // Prepared, it waits for the host's first block: an instance a host only prepares opens nothing.
        const auto requestsBefore = device.trace.requestsSeen();
        juce::Thread::sleep (preparedOnlyMs);
        check (device.trace.requestsSeen() == requestsBefore,
               name + "an instance prepared but given no audio sends the device nothing");

        const auto connected = plugin.runUntil (
            connectTimeoutMs, [&] { return device.isHeldHere() && device.trace.requestsSeen() >= requestsBefore + 3; });
        check (connected, name + "an instance to unload connects once audio runs");
    }

    // JUCE's VST3 hosting keeps a module loaded until the end of the program, in a
    // cache that is DeletedAtShutdown: deleting it now calls the module's ExitDll and
    // frees the library, right after the connected instance went.
    juce::DeletedAtShutdown::deleteAll();
    const auto unloaded = ! isLoadedFrom (bundle);

    // What the instance started must not run on in freed code (that would end this
    // process), nor keep talking to the device.
    dispatchMessagesFor (2000);
    const auto requestsAfterUnload = device.trace.requestsSeen();
    dispatchMessagesFor (2000);
    const auto quiet = device.trace.requestsSeen() == requestsAfterUnload;
    check (unloaded && quiet, name + "the module unloaded right after a connected instance went: the host runs on"
                                  + (unloaded ? juce::String() : "; the binary is still loaded")
                                  + (quiet ? juce::String() : "; the device still receives requests"));
    device.settingsFile.deleteFile();
}

#endif

/** The fixture of a session saved by the plugin's first version, or empty when missing. */
juce::MemoryBlock loadFirstVersionSession (const juce::File& fixtures)
{
    juce::MemoryBlock session;

    if (! fixtures.getChildFile ("session-version1.xml").loadFileAsData (session))
        std::cerr << "kolt_plugin_host_probe: the fixture session-version1.xml is missing in "
                  << fixtures.getFullPathName() << "\n";

    return session;
}

#if JUCE_WINDOWS
//==============================================================================
/** The Windows host: the VST3 alone (Windows has no LV2 here), against a simulator
    someone else runs behind a COM port, whose trace file it is given.
*/
int runOnWindows (int argc, char** argv)
{
    const auto usage =
        "usage: kolt_plugin_host_probe --port COM14 --trace FILE --fixtures FOLDER VST3\n"
        "  Loads the VST3 bundle (VST3, e.g. C:\\Program Files\\Common Files\\VST3\\QuorvanKolt.vst3) through JUCE's\n"
        "  hosting classes and checks its parameters, programs, state, audio and unloading, before and while\n"
        "  connected to a QuorvanKoltSim behind the port, whose --trace output is FILE. The remembered port is\n"
        "  written to the user's settings file (%APPDATA%\\QuorvanKolt\\settings.xml) and removed at the end.\n"
        "  FOLDER holds the plugin's test fixtures (plugin/tests/fixtures).\n";

    const juce::ArgumentList arguments (argc, argv);

    if (arguments.containsOption ("--help|-h"))
    {
        std::cout << usage;
        return 0;
    }

    // Each option's value is the argument after it.
    const auto valueOf = [&arguments] (const juce::String& option)
    {
        const auto index = arguments.indexOfOption (option);
        return index >= 0 && index + 1 < arguments.size() && ! arguments[index + 1].isOption()
                   ? arguments[index + 1].text
                   : juce::String();
    };

    const auto port = valueOf ("--port");
    const auto traceFile = valueOf ("--trace");
    const auto fixtures = valueOf ("--fixtures");

    if (arguments.size() != 7 || port.isEmpty() || traceFile.isEmpty() || fixtures.isEmpty()
        || arguments[arguments.size() - 1].isOption())
    {
        std::cerr << usage;
        return 2;
    }

    const auto bundle = juce::File::getCurrentWorkingDirectory().getChildFile (arguments[arguments.size() - 1].text);
    const auto trace = juce::File::getCurrentWorkingDirectory().getChildFile (traceFile);

    if (! binaryIn (bundle).existsAsFile() || ! trace.existsAsFile())
    {
        std::cerr << "kolt_plugin_host_probe: no VST3 binary " << binaryIn (bundle).getFullPathName()
                  << ", or no trace file " << trace.getFullPathName() << "\n";
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    const auto firstVersionSession =
        loadFirstVersionSession (juce::File::getCurrentWorkingDirectory().getChildFile (fixtures));

    if (firstVersionSession.isEmpty())
        return 1;

    const kolt::SimulatorTrace simulatorTrace (trace.getFullPathName().toStdString());
    // Wine lets a second open of a held port through, and a Windows process cannot see
    // another's handles: that the device is answering requests is the sign of a connection.
    const Device device { port, simulatorTrace,
                          juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                              .getChildFile ("QuorvanKolt/settings.xml"),
                          [] { return true; } };

    // Nothing of the person running this: no remembered port while the probe runs,
    // and their own settings file back as it was at the end.
    const juce::File keptSettings (device.settingsFile.getFullPathName() + ".kept-by-host-probe");
    const bool settingsKept = device.settingsFile.existsAsFile() && device.settingsFile.moveFileTo (keptSettings);
    device.settingsFile.deleteFile();
    const juce::ScopeGuard restoreSettings { [&]
                                             {
                                                 if (settingsKept)
                                                     keptSettings.moveFileTo (device.settingsFile);
                                             } };

    juce::AudioPluginFormatManager manager;
    auto* vst3 = new juce::VST3PluginFormat();
    manager.addFormat (vst3);

    // A scan: what a host does with every module it finds, before anyone asks for an instance.
    const auto requestsBeforeScan = simulatorTrace.requestsSeen();
    juce::OwnedArray<juce::PluginDescription> found;
    vst3->findAllTypesForFile (found, binaryIn (bundle).getFullPathName());
    check (found.size() == 1 && found[0]->name == "QuorvanKolt",
           "VST3: JUCE's hosting finds the plugin in " + binaryIn (bundle).getFullPathName());

    if (found.size() != 1)
        return 1;

    dispatchMessagesFor (1000);
    check (simulatorTrace.requestsSeen() == requestsBeforeScan, "VST3: the scan sends the device nothing");

    probeFormat (manager, *found[0], bundle, device, firstVersionSession);
    probeUnloadWhileConnected (manager, *found[0], bundle, device);

    std::cout << (failures == 0 ? "host probe: all passed" : "host probe: FAILED") << std::endl;
    return failures == 0 ? 0 : 1;
}
#endif
} // namespace

//==============================================================================
int main (int argc, char** argv)
{
#if JUCE_WINDOWS
    return runOnWindows (argc, argv);
#else
    const auto usage = "usage: kolt_plugin_host_probe ARTEFACTS SIM FOLDER\n"
                       "  Loads the built VST3 and LV2 from ARTEFACTS through JUCE's hosting classes and checks their\n"
                       "  parameters, programs and state, before and while connected to QuorvanKoltSim (SIM).\n";

    if (argc == 2 && std::strcmp (argv[1], "--help") == 0)
    {
        std::cout << usage;
        return 0;
    }

    if (argc != 4)
    {
        std::cerr << usage;
        return 2;
    }

    const auto here = juce::File::getCurrentWorkingDirectory();
    const auto artefacts = here.getChildFile (argv[1]);
    const auto folder = here.getChildFile (argv[3]);
    const auto vst3Bundle = artefacts.getChildFile ("VST3/QuorvanKolt.vst3");
    const auto lv2Bundle = artefacts.getChildFile ("LV2/QuorvanKolt.lv2");

    if (! vst3Bundle.isDirectory() || ! lv2Bundle.isDirectory() || ! folder.createDirectory())
    {
        std::cerr << "kolt_plugin_host_probe: no VST3 and LV2 bundles in " << artefacts.getFullPathName()
                  << ", or no folder " << folder.getFullPathName() << "\n";
        return 2;
    }

    // Nothing of the person running this: no remembered port, no plugins of their own.
    const auto settingsHome = folder.getChildFile ("config");
    settingsHome.getChildFile ("QuorvanKolt/settings.xml").deleteFile();
    settingsHome.createDirectory();
    setenv ("XDG_CONFIG_HOME", settingsHome.getFullPathName().toRawUTF8(), 1);
    setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);

    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    const auto firstVersionSession = loadFirstVersionSession (juce::File (KOLT_PLUGIN_FIXTURES));

    if (firstVersionSession.isEmpty())
        return 1;

    kolt::SimulatorProcess sim (
        juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]).getFullPathName().toStdString(),
        folder.getFullPathName().toStdString());

    if (! sim.waitUntilServing())
    {
        std::cerr << "kolt_plugin_host_probe: QuorvanKoltSim did not start: " << sim.readTrace() << "\n";
        return 1;
    }

    const Device device { sim.link, sim, settingsHome.getChildFile ("QuorvanKolt/settings.xml"),
                          [&sim] { return sim.descriptorsOnTerminal() > 0; } };

    juce::AudioPluginFormatManager manager;
    auto* vst3 = new juce::VST3PluginFormat();
    auto* lv2 = new juce::LV2PluginFormat();
    manager.addFormat (vst3);
    manager.addFormat (lv2);

    juce::OwnedArray<juce::PluginDescription> found;
    vst3->findAllTypesForFile (found, vst3Bundle.getFullPathName());

    // An LV2 is known by its URI, once the folder its bundle is in has been searched.
    for (const auto& uri :
         lv2->searchPathsForPlugins (juce::FileSearchPath (lv2Bundle.getParentDirectory().getFullPathName()), false))
        if (uri == "https://quorvankolt.org/plugins/QuorvanKolt")
            lv2->findAllTypesForFile (found, uri);

    for (const auto* formatName : { "VST3", "LV2" })
    {
        const juce::PluginDescription* description = nullptr;

        for (const auto* candidate : found)
            if (candidate->pluginFormatName == formatName)
                description = candidate;

        check (description != nullptr, juce::String (formatName) + ": JUCE's hosting finds the plugin");

        if (description != nullptr)
            probeFormat (manager, *description, juce::String (formatName) == "VST3" ? vst3Bundle : lv2Bundle, device,
                         firstVersionSession);
    }

    std::cout << (failures == 0 ? "host probe: all passed" : "host probe: FAILED") << std::endl;
    return failures == 0 ? 0 : 1;
#endif
}
