// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include "../ports/PortScanner.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kolt
{

/** The strip along the top: which port, connect or disconnect, read all, and the
    link's status text as the link gives it.

    The port box offers the ports found by the last scan (QUORVAN devices first)
    and takes any name typed into it. A failure is shown in the link's own words
    and stays until the person connects again: nothing here retries.
*/
class PortBar : public juce::Component
{
public:
    PortBar();

    /** The person asked to connect to a port (its name), to disconnect, or to read all controls again. */
    std::function<void (const juce::String&)> onConnect;
    std::function<void()> onDisconnect;
    std::function<void()> onReadAll;

    /** Puts a port name in the box, as if typed. */
    void setPortName (const juce::String& name);

    /** The port that Connect would open: the chosen entry's port, or the typed text. */
    juce::String getPortName() const;

    /** Shows the link's state: whether it is up, whether a connection is under
        way, and its status text.
    */
    void showLinkState (bool connected, bool connecting, const juce::String& statusText);

    /** Gives the keyboard to the port box. */
    void focusPortBox() { portBox.grabKeyboardFocus(); }

    /** Starts a new scan of the ports. */
    void rescan();

    juce::String getShownStatus() const { return statusLabel.getText(); }
    juce::Button& getConnectButton() noexcept { return connectButton; }
    juce::Button& getReadAllButton() noexcept { return readAllButton; }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void showPorts (std::vector<PortScanner::Port> found);

    juce::Label portLabel;
    juce::ComboBox portBox;
    juce::TextButton rescanButton { "Rescan" };
    juce::TextButton connectButton { "Connect" };
    juce::TextButton readAllButton { "Read all" };
    juce::Label statusLabel;

    std::vector<PortScanner::Port> ports;
    PortScanner scanner;
    bool linkActive = false;

    JUCE_DECLARE_NON_COPYABLE (PortBar)
};

} // namespace kolt
