// SPDX-License-Identifier: GPL-3.0-or-later. Copyright (c) 2026 the QuorvanKolt developers; see
// packaging/plugins-copyright.
#include "PluginProcessor.h"
#include "PluginEditor.h"

#include "link/DeviceCommands.h"
#include "plugin/state/PluginState.h"

namespace kolt
{

PluginProcessor::PluginProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    for (std::size_t row = 0; row < numControls; ++row)
        parameters[row].addListener (this);
}

PluginProcessor::~PluginProcessor()
{
    for (std::size_t row = 0; row < numControls; ++row)
        parameters[row].removeListener (this);
}

//==============================================================================
void PluginProcessor::prepareToPlay (double, int)
{
    // A host that only prepares the plugin, to scan or to query it, never runs a
    // block: the connection waits for the first one.
    if (session.getPort().toOpen().isEmpty())
        session.setPort (DeviceSession::Port::fromPath (readRememberedPort()));

    session.setConnectionWanted (true, true);
}

void PluginProcessor::releaseResources()
{
    session.setConnectionWanted (false, true);
}

bool PluginProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto input = layouts.getMainInputChannelSet();
    const auto output = layouts.getMainOutputChannelSet();

    return input == output && (output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo());
}

void PluginProcessor::processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&)
{
    // Input and output share the buffer and have the same channels: passing the
    // audio through is leaving it as it is.
    session.noteAudioRunning();
}

void PluginProcessor::processBlock (juce::AudioBuffer<double>&, juce::MidiBuffer&)
{
    session.noteAudioRunning();
}

//==============================================================================
juce::AudioProcessorEditor* PluginProcessor::createEditor()
{
    return new PluginEditor (*this);
}

void PluginProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    PluginState state;
    const auto port = session.getPort();
    state.portAlias = port.alias;
    state.portName = port.name;
    const auto saved = session.getValuesToSave();
    state.values = saved.values;
    state.valuesAreOwn = saved.own;

    const auto text = state.toXmlText();
    destData.replaceAll (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

void PluginProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    PluginState state;
    const auto result = state.read (data, (std::size_t) juce::jmax (0, sizeInBytes));

    {
        const juce::ScopedLock sl (stateLock);
        stateProblem = result.problem;
    }

    if (! result.ok)
        return;

    if (state.getPortToOpen().isNotEmpty())
        session.setPort ({ state.portAlias, state.portName });

    session.restoreValues (state.values, state.valuesAreOwn);
}

//==============================================================================
void PluginProcessor::connectTo (const DeviceSession::Port& port)
{
    session.setPort (port);
    rememberPort (port.toOpen());
    session.setConnectionWanted (true, false);
}

void PluginProcessor::disconnect()
{
    session.setConnectionWanted (false, false);
}

juce::Result PluginProcessor::saveSettings (const juce::File& file, juce::StringArray& leftOut)
{
    DeviceSettingsFile settings;
    settings.savedAt = juce::Time::getCurrentTime();

    // Where the values came from, when a device has been reached.
    if (const auto report = session.getReport(); report.firmwareBuild != 0)
    {
        settings.device = device::identity;
        settings.firmwareBuild = report.firmwareBuild;
    }

    // A value the device holds above a control's maximum could never be opened again:
    // it is left out, and said so.
    const auto held = session.getValuesToSave().values;

    for (const auto& control : controlTable)
    {
        const auto value = held.at (control.id);

        if (value > control.maximum)
            leftOut.add (DeviceSettingsFile::describeControl (control.id));
        else
            settings.values[control.id] = value;
    }

    if (const auto written = settings.write (file); written.failed())
        return juce::Result::fail (file.getFullPathName() + " could not be written: " + written.getErrorMessage());

    return juce::Result::ok();
}

juce::Result PluginProcessor::openSettings (const juce::File& file)
{
    DeviceSettingsFile settings;

    if (const auto read = settings.read (file); read.failed())
        return juce::Result::fail (file.getFullPathName() + " is refused: " + read.getErrorMessage()
                                   + "; nothing was changed");

    // What the instance holds: a control the device holds above its maximum is that value,
    // though its parameter shows the maximum.
    const auto held = session.getValuesToSave().values;

    for (std::size_t row = 0; row < numControls; ++row)
    {
        const auto id = controlTable[row].id;
        const auto found = settings.values.find (id);

        // A value the instance holds already would only add an empty step to the host's history.
        if (found == settings.values.end() || found->second == held.at (id))
            continue;

        auto& parameter = parameters[row];
        parameter.beginChangeGesture();
        parameters.setValueNotifyingHost (row, found->second);
        parameter.endChangeGesture();

        // The parameter may have shown the value already (at the maximum, over a value above it).
        session.valueChosen (row);
    }

    return juce::Result::ok();
}

juce::String PluginProcessor::getStateProblem() const
{
    const juce::ScopedLock sl (stateLock);
    return stateProblem;
}

//==============================================================================
void PluginProcessor::parameterValueChanged (int, float)
{
    // Called on the thread that changed the value: a host's audio thread (its automation,
    // as JUCE's wrappers hand it over), the message thread, or the session's own.
    session.valuesChanged();
}

//==============================================================================
juce::String PluginProcessor::readRememberedPort()
{
    return SharedSettings().getPort();
}

void PluginProcessor::rememberPort (const juce::String& port)
{
    SharedSettings().setPort (port);
}

} // namespace kolt

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new kolt::PluginProcessor();
}
