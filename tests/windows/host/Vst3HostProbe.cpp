// SPDX-License-Identifier: GPL-3.0-or-later. Copyright (c) 2026 the QuorvanKolt developers; see packaging/plugins-copyright.
// A small VST3 host on JUCE's own VST3 hosting, run under Wine by
// scripts/windows.sh against the simulated device on a COM port:
//
//   Vst3HostProbe scan PLUGIN.vst3                 finds the plugin, as a DAW's scan does
//   Vst3HostProbe run PLUGIN.vst3 TRACE FOLDER     the plugin in use (below)
//   Vst3HostProbe --help
//
// PLUGIN.vst3 is the binary inside the bundle (Contents/x86_64-win/), which JUCE's
// Windows hosting wants. TRACE is the simulator's --trace output, read to see what
// reached the device. At each CHECKPOINT line the probe keeps its audio running and
// waits for FOLDER/NAME.ok (or NAME.fail) from the script, which looks meanwhile at
// who holds the simulator's terminal. Each step prints PASS or FAIL; the exit status
// is 0 when all passed, 1 when one failed, 2 for wrong arguments.
#include <juce_audio_processors/juce_audio_processors.h>

#include <windows.h>

#include <functional>
#include <iostream>
#include <random>

namespace
{
/** The device's value of the control the probe edits, as the script starts the simulator. */
constexpr int deviceStartValue = 1234;
constexpr int firstEdit = 4321;
constexpr int secondEdit = 2222;
const char* const editedControlName = "Delay feedback";
const char* const editedControlHex = "03 00"; // its id as the write carries it

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;
constexpr int blockPeriodMs = 5;       // faster than real time: blocks keep coming
constexpr int stepTimeoutMs = 20000;   // for any one thing to reach the device, on a loaded machine
constexpr int checkpointTimeoutMs = 60000;
constexpr int quietMs = 2500;          // longer than the plugin waits before it lets an idle port go

int failures = 0;

void report (bool passed, const juce::String& what)
{
    std::cout << (passed ? "PASS " : "FAIL ") << what << std::endl;

    if (! passed)
        ++failures;
}

/** The text of a write of value to the edited control, as the trace shows its payload. */
juce::String writeHex (int value)
{
    auto hexByte = [] (int byte) { return juce::String::toHexString (byte & 0xff).paddedLeft ('0', 2).toUpperCase(); };
    return juce::String (editedControlHex) + " " + hexByte (value) + " " + hexByte (value >> 8);
}

/** The simulator's trace: writes of the edited control seen since a mark. */
struct Trace
{
    juce::File file;
    int mark = 0;

    juce::StringArray linesSinceMark() const
    {
        juce::StringArray lines;
        lines.addLines (file.loadFileAsString());
        lines.removeEmptyStrings();
        lines.removeRange (0, mark);
        return lines;
    }

    void setMark()
    {
        juce::StringArray lines;
        lines.addLines (file.loadFileAsString());
        lines.removeEmptyStrings();
        mark = lines.size();
    }

    /** Whether a setControl carrying value for the edited control reached the device since the mark:
        its payload is the frame's last four bytes before the two of the checksum. */
    bool sawWrite (int value) const
    {
        for (auto& line : linesSinceMark())
        {
            if (! line.contains ("host->dev setControl"))
                continue;

            auto bytes = juce::StringArray::fromTokens (line.fromFirstOccurrenceOf ("|", false, false).trim(), " ", "");

            if (bytes.size() >= 6 && bytes.joinIntoString (" ", bytes.size() - 6, 4) == writeHex (value))
                return true;
        }

        return false;
    }

    int countWrites() const
    {
        int count = 0;

        for (auto& line : linesSinceMark())
            if (line.contains ("host->dev setControl"))
                ++count;

        return count;
    }

    bool sawHandshake() const
    {
        for (auto& line : linesSinceMark())
            if (line.contains ("host->dev identify"))
                return true;

        return false;
    }
};

/** One plugin instance with its buffers; every block's output is compared with its input. */
struct Instance
{
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    juce::AudioBuffer<float> buffer { 2, blockSize }, expected { 2, blockSize };
    juce::MidiBuffer midi;
    std::mt19937 random { 20261216 };
    bool audioExact = true;
    int blocks = 0;

    juce::AudioProcessorParameter* findParameter (const juce::String& name) const
    {
        for (auto* parameter : plugin->getParameters())
            if (parameter->getName (100) == name)
                return parameter;

        return nullptr;
    }

    /** The edited control's value as the instance shows it. */
    int editedValue() const
    {
        if (auto* parameter = findParameter (editedControlName))
            return parameter->getText (parameter->getValue(), 100).getIntValue();

        return -1;
    }

    void setEditedValue (int value)
    {
        if (auto* parameter = findParameter (editedControlName))
        {
            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost ((float) value / 65535.0f);
            parameter->endChangeGesture();
        }
    }

    void prepare() { plugin->prepareToPlay (sampleRate, blockSize); }

    void processOneBlock()
    {
        std::uniform_real_distribution<float> sample (-1.0f, 1.0f);

        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            for (int i = 0; i < blockSize; ++i)
                expected.setSample (channel, i, sample (random));

        buffer.makeCopyOf (expected, true);
        midi.clear();
        plugin->processBlock (buffer, midi);
        ++blocks;

        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            if (std::memcmp (buffer.getReadPointer (channel), expected.getReadPointer (channel),
                             sizeof (float) * (size_t) blockSize)
                != 0)
                audioExact = false;
    }
};

std::unique_ptr<juce::AudioPluginInstance> createInstance (juce::VST3PluginFormat& format,
                                                           const juce::PluginDescription& description)
{
    juce::String error;
    auto plugin = format.createInstanceFromDescription (description, sampleRate, blockSize, error);

    if (plugin == nullptr)
        std::cout << "cannot create an instance: " << error << std::endl;

    return plugin;
}

/** Runs the message loop for up to timeoutMs, a block of audio through each running instance every
    blockPeriodMs, until done() holds; returns whether it did. */
bool pump (std::vector<Instance*> running, int timeoutMs, std::function<bool()> done = {})
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (juce::Time::getMillisecondCounterHiRes() < deadline)
    {
        for (auto* instance : running)
            instance->processOneBlock();

        if (done && done())
            return true;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (blockPeriodMs);
    }

    return done == nullptr;
}

/** Prints CHECKPOINT name and waits, audio running, for the script's verdict in folder. */
void checkpoint (const juce::String& name, const juce::File& folder, std::vector<Instance*> running,
                 const juce::String& what)
{
    std::cout << "CHECKPOINT " << name << std::endl;
    const auto ok = folder.getChildFile (name + ".ok");
    const auto failed = folder.getChildFile (name + ".fail");

    if (! pump (running, checkpointTimeoutMs, [&] { return ok.exists() || failed.exists(); }))
        report (false, what + " (no verdict from the script)");
    else
        report (ok.exists(), what);
}

bool isModuleLoaded (const juce::File& binary)
{
    return GetModuleHandleW (binary.getFullPathName().toWideCharPointer()) != nullptr;
}

int scan (const juce::File& binary)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, binary.getFullPathName());

    for (auto* description : found)
        std::cout << "found " << description->name << " (" << description->pluginFormatName << ", "
                  << description->manufacturerName << ", " << description->numInputChannels << " in, "
                  << description->numOutputChannels << " out)" << std::endl;

    report (found.size() == 1 && found[0]->name == "QuorvanKolt", "the scan finds the plugin once");
    return failures == 0 ? 0 : 1;
}

int run (const juce::File& binary, const juce::File& traceFile, const juce::File& folder)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, binary.getFullPathName());

    if (found.isEmpty())
    {
        report (false, "the plugin is found");
        return 1;
    }

    const auto description = *found[0];
    Trace trace { traceFile };

    // A: the port comes from the shared settings, as the panel left it.
    Instance a;
    a.plugin = createInstance (format, description);

    if (a.plugin == nullptr)
        return 1;

    a.prepare();
    trace.setMark();
    pump ({}, quietMs);
    report (! trace.sawHandshake(), "an instance prepared without audio says nothing to the device");
    checkpoint ("prepared", folder, {}, "an instance prepared without audio holds no port");

    const auto connected = pump ({ &a }, stepTimeoutMs, [&] { return a.editedValue() == deviceStartValue; });
    report (connected && trace.sawHandshake(),
            "an instance connects once audio runs and takes the device's values (" + juce::String (a.editedValue()) + ")");
    checkpoint ("connected", folder, { &a }, "the connected instance holds the port");

    trace.setMark();
    a.setEditedValue (firstEdit);
    report (pump ({ &a }, stepTimeoutMs, [&] { return trace.sawWrite (firstEdit); }),
            "a parameter change reaches the device (" + writeHex (firstEdit) + ")");

    juce::MemoryBlock saved;
    a.plugin->getStateInformation (saved);

    trace.setMark();
    a.setEditedValue (secondEdit);
    report (pump ({ &a }, stepTimeoutMs, [&] { return trace.sawWrite (secondEdit); }),
            "a second change reaches the device (" + writeHex (secondEdit) + ")");

    // B, a second instance on the same port, while A holds it and runs.
    {
        Instance b;
        b.plugin = createInstance (format, description);

        if (b.plugin == nullptr)
            return 1;

        b.prepare();
        trace.setMark();
        const auto bConnected = pump ({ &a, &b }, quietMs * 3, [&] { return b.editedValue() == secondEdit; });
        std::cout << "NOTE a second instance on the held port: "
                  << (bConnected ? "connected (the second open was let through)" : "kept off") << std::endl;
        report (trace.countWrites() == 0, "a second instance on the held port writes nothing to the device");
        b.plugin->releaseResources();
    }

    a.plugin->releaseResources();
    pump ({}, quietMs);
    checkpoint ("released", folder, {}, "a released instance lets the port go");
    report (a.audioExact, "audio passes bit for bit (" + juce::String (a.blocks) + " blocks)");
    a.plugin.reset();

    // C: a saved session restored, with the device holding another value: its values are written.
    Instance c;
    c.plugin = createInstance (format, description);

    if (c.plugin == nullptr)
        return 1;

    c.plugin->setStateInformation (saved.getData(), (int) saved.getSize());
    report (c.editedValue() == firstEdit, "the restored instance shows the saved value");
    c.prepare();
    trace.setMark();
    report (pump ({ &c }, stepTimeoutMs, [&] { return trace.sawWrite (firstEdit); }),
            "a restored state is written to the device (" + writeHex (firstEdit) + ")");
    report (c.audioExact, "audio passes bit for bit in the restored instance");

    // The instance deleted while connected, audio still prepared, and the module freed
    // at once, as a host closing a session may do.
    c.plugin.reset();
    juce::DeletedAtShutdown::deleteAll();
    report (! isModuleLoaded (binary), "the plugin's module is freed");
    juce::Thread::sleep (quietMs);
    report (true, "the host lives on after the module was freed while connected");
    checkpoint ("unloaded", folder, {}, "the unloaded module left the port free");

    return failures == 0 ? 0 : 1;
}

int usage (std::ostream& stream, int status)
{
    stream << "Usage: Vst3HostProbe scan PLUGIN.vst3\n"
              "       Vst3HostProbe run PLUGIN.vst3 TRACE FOLDER\n"
              "A VST3 host that proves the QuorvanKolt plugin against the simulated device (scripts/windows.sh).\n";
    return status;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::ArgumentList args (argc, argv);

    if (args.containsOption ("--help|-h"))
        return usage (std::cout, 0);

    juce::ScopedJuceInitialiser_GUI juce;

    if (args.size() == 2 && args[0].text == "scan")
        return scan (args[1].resolveAsFile());

    if (args.size() == 4 && args[0].text == "run")
        return run (args[1].resolveAsFile(), args[2].resolveAsFile(), args[3].resolveAsFile());

    return usage (std::cerr, 2);
}
