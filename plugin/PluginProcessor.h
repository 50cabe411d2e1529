// SPDX-License-Identifier: GPL-3.0-or-later. Copyright (c) 2026 the QuorvanKolt developers; see
// packaging/plugins-copyright.
#pragma once

#include "ControlParameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace kolt
{

/**
    The QuorvanKolt plugin: the QUORVAN effect device on a track of a DAW.

    The audio passes through untouched, sample for sample, with no latency and
    no tail: the device does its processing on its own line input. What the
    plugin adds is the device's 44 controls as host parameters, so that a
    session sets, automates and recalls them, and the device's port, kept with
    the session.

    The audio thread does nothing but pass audio and note that it runs; the
    parameters reach the device through the DeviceSession's own thread, which
    each change of a parameter wakes at once (wait-free, from whichever thread
    the host changes it on).
*/
class PluginProcessor : public juce::AudioProcessor, private juce::AudioProcessorParameter::Listener
{
public:
    PluginProcessor();
    ~PluginProcessor() override;

    //==============================================================================
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi) override;

    //==============================================================================
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    const juce::String getName() const override { return "QuorvanKolt"; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return programName; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** The name of the one program: the instance's current values. */
    static constexpr const char* programName = "Default";

    //==============================================================================
    /** The editor's Connect: remembers the port for the next instance, and connects. */
    void connectTo (const DeviceSession::Port& port);

    /** The editor's Disconnect. */
    void disconnect();

    /** Writes the instance's 44 values, in the table's terms, to a settings file (the
        format QuorvanKoltCtl saves and loads); the result says why not. A value the
        device holds above a control's maximum is left out (no file could hold it), and
        the control's name added to leftOut.
    */
    juce::Result saveSettings (const juce::File& file, juce::StringArray& leftOut);

    /** Reads a settings file and makes each of its values that differs from the
        instance's a parameter change, as a gesture (begin, value, end), so that the
        host records it and can undo it; the device follows as for any change. A file
        refused changes nothing; the result says why. Call it on the message thread.
    */
    juce::Result openSettings (const juce::File& file);

    /** Why the last saved state handed over by the host was not used, or empty. */
    juce::String getStateProblem() const;

    ControlParameters& getControlParameters() noexcept { return parameters; }
    DeviceSession& getDeviceSession() noexcept { return session; }

private:
    /** The port of the shared settings file ($XDG_CONFIG_HOME/QuorvanKolt/settings.xml), where
        the panel and every instance whose person connected remember it.
    */
    static juce::String readRememberedPort();
    static void rememberPort (const juce::String& port);

    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

    ControlParameters parameters { *this };
    DeviceSession session { parameters };

    juce::CriticalSection stateLock;
    juce::String stateProblem;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginProcessor)
};

} // namespace kolt
